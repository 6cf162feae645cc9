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
    // Every address is a return address, which may already belong to the next statement or, after
    // a call that does not return, to the next function; one byte back lies inside the call.
    boost::stacktrace::frame call(static_cast<const char*>(f.address()) - 1);
    frames.push_back({call.name(), call.source_file(), static_cast<int>(call.source_line())});
  }
  return frames;
}

}  // namespace base
