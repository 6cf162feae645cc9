// Reading the call stack of the current thread as frames with function, source file and line.
//
// Needs debug information (-g) for files and lines; frames without it have an empty file and
// line 0. May be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace base {

struct Frame {
  std::string function;  // demangled qualified name, such as "brisk::Trace()"
  std::string file;
  int line = 0;
};

// The frames of the caller of CallStack outward; `skip` more frames are left out at the inner end.
std::vector<Frame> CallStack(size_t skip = 0);

}  // namespace base
