/*
 * Builds log records and routes them to the process-wide handler. Emit fills the template's
 * placeholders from the attributes and removes the names it met, takes the record's trace level,
 * stamps the time, attaches a call stack when asked, and passes the shared record to the installed
 * handler or flushes it to standard error. InitLogging opens a rotating handler before touching
 * any setting, and InstallHandler swaps handlers atomically and registers ResetLogging to run at
 * exit.
 */
#include "quill/log.h"

#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "quill/frames.h"
#include "quill/rotate.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// The process-wide settings; never destroyed, so that records logged during exit stay safe.
struct Settings {
  // An atomic shared_ptr lets Emit load the handler while another thread exchanges it; the loaded
  // copy keeps the old handler alive until that record is handed over.
  std::atomic<std::shared_ptr<Handler>> handler;
  std::atomic<bool> debug{false};
  std::atomic<unsigned> trace{0};
};

Settings& settings() {
  static Settings* s = new Settings;
  return *s;
}

const RE2& Placeholder() {
  // Names are word characters only, so "{{a-b}}" and "{{ y }}" stay as plain text; group 1
  // captures the name.
  static const RE2* re = new RE2(R"(\{\{(\w+)\}\})");
  return *re;
}

// What a placeholder shows for the value: texts, lines joined with line feeds, bytes in hex.
std::optional<std::string> FillText(const AttrMap& attrs, const std::string& name) {
  auto it = attrs.find(name);
  if (it == attrs.end()) return std::nullopt;
  const Value& v = it->second;
  // Any other kind of value, such as a reference that is rendered later, gives nullopt and the
  // placeholder stays.
  if (std::holds_alternative<std::string>(v) || std::holds_alternative<Lines>(v) ||
      std::holds_alternative<Bytes>(v))
    return detail::FlatText(v);
  return std::nullopt;
}

// The template with every placeholder filled from the attributes; the names of all placeholders
// are removed from the attributes.
std::string Fill(std::string_view tmpl, AttrMap& attrs) {
  if (tmpl.find("{{") == std::string_view::npos) return std::string(tmpl);
  const re2::StringPiece text(tmpl.data(), tmpl.size());
  std::string out;
  std::vector<std::string> names;
  re2::StringPiece match[2];
  size_t pos = 0;
  // The pattern cannot match empty text, so each match moves pos forward and the loop ends.
  while (pos <= tmpl.size() && Placeholder().Match(text, pos, tmpl.size(), RE2::UNANCHORED, match, 2)) {
    // Offset of the whole placeholder within the template.
    size_t start = static_cast<size_t>(match[0].data() - tmpl.data());
    out.append(tmpl.substr(pos, start - pos));
    std::string name(match[1].data(), match[1].size());
    if (auto fill = FillText(attrs, name)) out += *fill;
    else out.append(match[0].data(), match[0].size());
    // Names are collected even when unfilled and erased only after the loop, so "a {{x}} b {{x}}"
    // fills both places, and a named reference is dropped from the attributes.
    names.push_back(std::move(name));
    pos = start + match[0].size();
  }
  // The min guards the substr when pos has reached the end.
  out.append(tmpl.substr(std::min(pos, tmpl.size())));
  for (const auto& name : names) attrs.erase(name);
  return out;
}

// The call-stack level of the record: the attribute "trace" when it is "0", "1" or "2", else the
// process-wide one. The attribute is removed.
unsigned TraceLevel(AttrMap& attrs) {
  unsigned level = settings().trace;
  auto it = attrs.find("trace");
  if (it == attrs.end()) return level;
  // Only a one-character text from "0" to "2" counts; "3" or "12" keeps the process-wide level,
  // though the attribute is still erased.
  if (auto* text = std::get_if<std::string>(&it->second); text && text->size() == 1 && (*text)[0] >= '0' &&
                                                          (*text)[0] <= '2')
    level = static_cast<unsigned>((*text)[0] - '0');
  attrs.erase(it);
  return level;
}

}  // namespace

namespace detail {

// Relaxed order is enough for an on/off switch that guards no other data.
bool DebugOn() { return settings().debug.load(std::memory_order_relaxed); }

void Emit(std::string_view tmpl, AttrMap attrs) {
  // Fill runs first, so a template naming {{trace}} shows that value and removes it before
  // TraceLevel could use it.
  std::string mesg = Fill(tmpl, attrs);
  unsigned level = TraceLevel(attrs);
  // The time is taken before the call stack and the handler, so it is the time of the call.
  auto when = std::chrono::system_clock::now();
  // Level 1 asks for one frame and level 2 for all of them; an attribute "callstack" passed by the
  // caller is replaced.
  if (level > 0) attrs.insert_or_assign("callstack", Value(OutsideFrames(level == 1 ? 1 : SIZE_MAX)));
  auto record = std::make_shared<LogItem>(when, std::move(mesg), std::move(attrs));
  if (auto handler = settings().handler.load()) handler->Emit(record);
  else record->Flush(STDERR_FILENO);
}

}  // namespace detail

brisk::Err InitLogging() {
  // An empty TMPDIR counts as unset.
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = tmp && *tmp ? tmp : "/tmp";
  std::error_code ec;
  // The error is ignored: if the link cannot be read, exe is empty and the logs go into the
  // temporary directory itself.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return InitLogging(
      {.Path = (dir / exe.filename()).string(), .Split = 10 * 1024 * 1024, .Keep = 10, .Debug = true, .Trace = 0});
}

brisk::Err InitLogging(const LogConfig& config) {
  // The handler is opened before any setting changes, so a failure leaves the previous state
  // untouched.
  auto [handler, err] = RotatedHandler::Open(config.Path, config.Split, config.Keep);
  if (err) return err;
  InstallHandler(std::move(handler));
  settings().debug = config.Debug;
  // Levels above 2 are clamped: 7 becomes 2.
  settings().trace = std::min(config.Trace, 2u);
  return nullptr;
}

void InstallHandler(std::shared_ptr<Handler> handler) {
  static std::once_flag atExit;
  // Registered only once, at the first installation, even if that installs nullptr.
  std::call_once(atExit, [] { std::atexit(ResetLogging); });
  Handler* installed = handler.get();
  // The old handler is closed only when it is a different object, so installing the same handler
  // again keeps it running.
  if (auto old = settings().handler.exchange(std::move(handler)); old && old.get() != installed) old->Close();
}

void ResetLogging() {
  // With nullptr installed, Emit falls back to standard error.
  InstallHandler(nullptr);
  settings().debug = false;
  settings().trace = 0;
}

}  // namespace quill
