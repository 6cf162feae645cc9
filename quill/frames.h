// Call stacks as the logger shows them, and the logger's own error reports.
//
// Frames of the logger itself (functions in namespace quill) and of the C++ run-time support
// (std::, the exception machinery, the C library's start-up and thread entry) are left out. Each
// frame reads "(file:line) function".
//
// Any thread.
#pragma once

#include <string>
#include <vector>

#include "brisk/error.h"

namespace quill {

// The frames of the current call stack outside the logger and the run-time, innermost first; at
// most `limit` of them.
std::vector<std::string> OutsideFrames(size_t limit = static_cast<size_t>(-1));

// Writes "ERROR: quill: " and the error's text on standard error, then one line per frame outside
// the logger, each preceded by three blanks.
void Report(const brisk::Err& err);

}  // namespace quill
