#include "quill/frames.h"

#include <unistd.h>

#include <string_view>

#include "base/stack.h"
#include "quill/write.h"

namespace quill {
namespace {

// The logger's own functions and the C++ run-time support: the standard library, the exception
// machinery, and the C library's program start-up and thread entry.
constexpr std::string_view kSkipPrefixes[] = {"quill::", "std::", "__gnu_cxx::", "__cxa", "__gxx", "_Unwind", "__libc"};
constexpr std::string_view kSkipNames[] = {"_start", "start_thread", "clone", "clone3"};

// The qualified name of a demangled function: "void ns::f<int>(int) const" gives "ns::f<int>".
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

bool Skipped(std::string_view function) {
  std::string_view name = QualifiedName(function);
  for (auto prefix : kSkipPrefixes)
    if (name.starts_with(prefix)) return true;
  for (auto skipped : kSkipNames)
    if (name == skipped) return true;
  return false;
}

}  // namespace

std::vector<std::string> OutsideFrames(size_t limit) {
  std::vector<std::string> frames;
  for (const auto& f : base::CallStack()) {
    if (frames.size() >= limit) break;
    if (Skipped(f.function)) continue;
    frames.push_back(base::Sprintf("(%s:%d) %s", f.file, f.line, f.function));
  }
  return frames;
}

void Report(const brisk::Err& err) {
  std::string text = "ERROR: quill: " + (err ? err->Text() : std::string("<nil>")) + "\n";
  for (const auto& frame : OutsideFrames()) text += "   " + frame + "\n";
  WriteAll(STDERR_FILENO, text);
}

}  // namespace quill
