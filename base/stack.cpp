#include "base/stack.h"

#include <boost/stacktrace.hpp>

namespace base {

std::vector<Frame> CallStack(size_t skip) {
  // One frame for this function itself.
  boost::stacktrace::stacktrace trace(skip + 1, static_cast<size_t>(-1));
  std::vector<Frame> frames;
  frames.reserve(trace.size());
  for (const auto& f : trace) {
    if (f.empty()) continue;
    frames.push_back({f.name(), f.source_file(), static_cast<int>(f.source_line())});
  }
  return frames;
}

}  // namespace base
