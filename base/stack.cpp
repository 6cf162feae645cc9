#include "base/stack.h"

#include <boost/stacktrace.hpp>

namespace base {

namespace {

constexpr std::string_view kRuntimePrefixes[] = {"std::", "__gnu_cxx::", "__cxa", "__gxx", "_Unwind", "__libc"};
constexpr std::string_view kRuntimeNames[] = {"_start", "start_thread", "clone", "clone3"};

}  // namespace

std::string_view QualifiedName(std::string_view name) {
  int depth = 0;
  size_t start = 0, end = name.size();
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (c == '<') depth++;
    else if (c == '>') depth--;
    else if (c == '(' && depth == 0 && i > 0) {
      end = i;
      break;
    } else if (c == ' ' && depth == 0) start = i + 1;
  }
  return name.substr(start, end - start);
}

bool IsRuntimeFrame(std::string_view function) {
  std::string_view name = QualifiedName(function);
  for (auto prefix : kRuntimePrefixes)
    if (name.starts_with(prefix)) return true;
  for (auto runtime : kRuntimeNames)
    if (name == runtime) return true;
  return false;
}

std::vector<Frame> CallStack(size_t skip) {
  // One frame for this function itself.
  boost::stacktrace::stacktrace trace(skip + 1, static_cast<size_t>(-1));
  std::vector<Frame> frames;
  frames.reserve(trace.size());
  for (const auto& f : trace) {
    if (f.empty()) continue;
    // Every address is a return address, which may already belong to the next statement or, after
    // a call that does not return, to the next function; one byte back lies inside the call.
    boost::stacktrace::frame call(static_cast<const char*>(f.address()) - 1);
    frames.push_back({call.name(), call.source_file(), static_cast<int>(call.source_line())});
  }
  return frames;
}

}  // namespace base
