#include "quill/frames.h"

#include <unistd.h>

#include <string_view>

#include "base/stack.h"
#include "quill/write.h"

namespace quill {
namespace {

// Frames of the logger itself and of the C++ run-time support are left out.
bool Skipped(std::string_view function) {
  return base::IsRuntimeFrame(function) || base::QualifiedName(function).starts_with("quill::");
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
