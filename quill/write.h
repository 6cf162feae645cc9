// Writing a whole buffer to a file descriptor.
//
// Any thread; writes to one descriptor from several threads need outside serialising.
#pragma once

#include <string_view>

#include "brisk/error.h"

namespace quill {

// Writes all of `data`, resuming after partial writes and interruptions; returns the first write
// error ("write: <reason>"), or none.
brisk::Err WriteAll(int fd, std::string_view data);

}  // namespace quill
