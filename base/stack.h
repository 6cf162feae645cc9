// Reading the call stack of the current thread as frames with function, source file and line.
//
// Needs debug information (-g) for files and lines; frames without it have an empty file and
// line 0. May be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

struct Frame {
  std::string function;  // demangled qualified name, such as "brisk::Trace()"
  std::string file;
  int line = 0;
};

// The qualified name of a demangled function: "void ns::f<int>(int) const" gives "ns::f<int>".
std::string_view QualifiedName(std::string_view function);

// True for a frame of the C++ run-time support: the standard library, the exception machinery,
// and the C library's program start-up and thread entry.
bool IsRuntimeFrame(std::string_view function);

// The frames of the caller of CallStack outward; `skip` more frames are left out at the inner end.
std::vector<Frame> CallStack(size_t skip = 0);

}  // namespace base
