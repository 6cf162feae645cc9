#include "kestrel/halt.h"

#include <cstdio>
#include <cstdlib>

namespace kestrel {

void HaltText(int code, std::string text) {
  text += "\n";
  std::fputs(text.c_str(), code == 0 ? stdout : stderr);
  std::fflush(nullptr);
  // Threads of an earlier run of the role may still be working: end at once, without running
  // static destructors under them. Log records are already written; they are never buffered.
  std::_Exit(code);
}

void ExitError(const base::Outcome& child) {
  int code = child.exited ? child.exitCode : 255;
  Halt(code, "%s", child.error.empty() ? std::string("exit status 0") : child.error);
}

}  // namespace kestrel
