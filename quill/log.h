// quill: the structured logger.
//
//   quill::Log("start kestrel on port {{p}}", "p", port);
//   quill::Log("GET {{path}}", "path", path, "status", 200, "basename", "access.log");
//   quill::Dbg("scan {{pool}}", "pool", pool);
//
// A call takes a message template and name-value pairs. Each value is rendered at the call (see
// quill/value.h for every C++ type; references are rendered when the record is written). Each
// placeholder {{name}} takes the value of that name: a text as it is, a text of several lines with
// its line feeds, bytes in lowercase hexadecimal; other values and unknown names leave the
// placeholder. Values that the template does not name become the record's attributes. A name that
// is not a text is kept unrendered as the attribute "!BADKEY" and ends the pairs; a last name
// without a value is ignored. The attribute "trace" with the text "0", "1" or "2" sets the
// record's call-stack level in place of the process-wide one and is never written: at level 1 the
// attribute "callstack" holds the caller's frame, at level 2 every frame, innermost first.
// Records go to the installed handler (quill/item.h shows their written form), or to standard
// error while none is installed.
//
// Threading: Log and Dbg may be called from any thread at any time and never wait for compression;
// a record on its way while the handler changes goes to the old or the new one. InitLogging,
// InstallHandler and ResetLogging may be called from any thread. At process exit the installed
// handler is closed as by ResetLogging.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "brisk/error.h"
#include "quill/item.h"
#include "quill/value.h"

namespace quill {

// Logging settings as the configuration file gives them.
struct LogConfig {
  std::string Path;    // "path": directory of the log files; empty means the current directory
  int64_t Split = 0;   // "split": size in bytes at which a file is rotated; 0 or less: 10 MiB
  int64_t Keep = 0;    // "keep": files kept per name, the current one included; 0 or less: 10
  bool Debug = false;  // "debug": Dbg records are written
  unsigned Trace = 0;  // "trace": call stacks, 0 none, 1 the caller's frame, 2 all; above 2 is 2
};

// Takes the records of the whole process.
class Handler {
 public:
  virtual ~Handler() = default;
  // Writes one record; called from any thread.
  virtual void Emit(const std::shared_ptr<LogItem>& record) = 0;
  // Finishes background work once the handler is uninstalled; records already on their way may
  // still be emitted afterwards.
  virtual void Close() {}
};

// Installs the rotating file handler for $TMPDIR (or /tmp)/<executable name>, 10 MiB files, 10
// kept, Dbg on, no call stacks; returns the handler's error and then changes nothing.
brisk::Err InitLogging();
// Installs the rotating file handler for the configuration and takes its debug and trace
// settings; returns the handler's error and then changes nothing.
brisk::Err InitLogging(const LogConfig& config);
// Installs the handler (nullptr: standard error) and closes the one it replaces; the debug switch
// and the trace level stay.
void InstallHandler(std::shared_ptr<Handler> handler);
// Uninstalls and closes the handler (waiting for its pending compression), turns Dbg off and the
// trace level to 0: the state before InitLogging.
void ResetLogging();

namespace detail {

bool DebugOn();
void Emit(std::string_view tmpl, AttrMap attrs);

template <typename N>
std::string_view NameText(const N& name) {
  if constexpr (std::is_convertible_v<const N&, const char*>) {
    const char* text = name;
    return text ? std::string_view(text) : std::string_view();
  } else {
    return std::string_view(name);
  }
}

template <typename N>
void KeepBadKey(AttrMap& attrs, const N& name) {
  if constexpr (std::is_copy_constructible_v<std::decay_t<N>>) attrs.insert_or_assign("!BADKEY", Raw{name});
  else attrs.insert_or_assign("!BADKEY", Raw{});
}

inline void Collect(AttrMap&) {}
template <typename N>
void Collect(AttrMap& attrs, const N& name) {
  if constexpr (!TextLike<N>) KeepBadKey(attrs, name);
}
template <typename N, typename V, typename... R>
void Collect(AttrMap& attrs, const N& name, const V& value, const R&... rest) {
  if constexpr (TextLike<N>) {
    attrs.insert_or_assign(std::string(NameText(name)), Render(value));
    Collect(attrs, rest...);
  } else {
    KeepBadKey(attrs, name);
  }
}

}  // namespace detail

// Makes a record from the template and the name-value pairs and hands it to the handler.
template <typename... A>
void Log(std::string_view tmpl, const A&... pairs) {
  AttrMap attrs;
  detail::Collect(attrs, pairs...);
  detail::Emit(tmpl, std::move(attrs));
}

// As Log while the debug switch is on; otherwise nothing, and no value is rendered.
template <typename... A>
void Dbg(std::string_view tmpl, const A&... pairs) {
  if (detail::DebugOn()) Log(tmpl, pairs...);
}

}  // namespace quill
