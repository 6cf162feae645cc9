// Ending the process during start-up with a message.
#pragma once

#include <string>

#include "base/format.h"
#include "base/process.h"

namespace kestrel {

// Writes the text (trailing white space removed, one line feed added) to standard output for code
// 0 and to standard error otherwise, then ends the process with that status.
[[noreturn]] void HaltText(int code, std::string text);

template <typename... T>
[[noreturn]] void Halt(int code, std::string_view format, const T&... args) {
  std::string f(format);
  f.erase(f.find_last_not_of(" \t\r\n\v\f") + 1);
  HaltText(code, base::Sprintf(f, args...));
}

// Ends the process after a failed child: with the child's exit status, or 255 when it did not
// exit normally; the message is the child's status text (such as "exit status 2").
[[noreturn]] void ExitError(const base::Outcome& child);

}  // namespace kestrel
