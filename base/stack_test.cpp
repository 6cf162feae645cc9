/*
 * Checks CallStack's frame order, source files and return-address adjustment through two noinline
 * helpers, and tests QualifiedName and IsRuntimeFrame on sample demangled names.
 */
#include "base/stack.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// noinline keeps Inner and Outer as real frames, so frames[0] is Inner and frames[1] is whoever
// called it.
__attribute__((noinline)) std::vector<Frame> Inner() { return CallStack(); }
__attribute__((noinline)) std::vector<Frame> Outer() {
  auto frames = Inner();
  asm volatile("");  // keeps this a real call, not a tail call
  return frames;
}

TEST(CallStack, StartsAtCallerWithFilesAndLines) {
  auto frames = Outer();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_NE(frames[0].function.find("Inner"), std::string::npos) << frames[0].function;
  EXPECT_NE(frames[1].function.find("Outer"), std::string::npos) << frames[1].function;
  EXPECT_NE(frames[0].file.find("stack_test.cpp"), std::string::npos) << frames[0].file;
  EXPECT_GT(frames[0].line, 0);
}

TEST(CallStack, LineIsThatOfTheCallNotOfTheNextStatement) {
  // The call to Inner is on the next line; without stepping back into the call instruction, its
  // frame could report the line of the asm statement after it.
  const int line = __LINE__ + 1;
  std::vector<Frame> frames = Inner();
  asm volatile("");  // the call is the last instruction of its line

  ASSERT_GE(frames.size(), 2u);
  EXPECT_NE(frames[1].function.find("LineIsThatOfTheCall"), std::string::npos) << frames[1].function;
  EXPECT_EQ(frames[1].line, line);
}

TEST(CallStack, QualifiedNamesAndRuntimeFrames) {
  // Return type and parameter list are dropped, but a space inside template brackets
  // ("std::map<int, int>") is kept because depth is above zero; a name with no parenthesis comes
  // back whole.
  const std::pair<std::string, std::string> names[] = {
      {"void ns::f<int>(int) const", "ns::f<int>"},
      {"brisk::Trace[abi:cxx11]()", "brisk::Trace[abi:cxx11]"},
      {"std::map<int, int>::find(int)", "std::map<int, int>::find"},
      {"main", "main"},
  };
  for (const auto& [function, want] : names) EXPECT_EQ(QualifiedName(function), want);
  EXPECT_TRUE(IsRuntimeFrame("void std::__invoke_impl<void>(std::__invoke_other)"));
  EXPECT_TRUE(IsRuntimeFrame("__cxa_throw"));
  EXPECT_TRUE(IsRuntimeFrame("start_thread"));
  EXPECT_FALSE(IsRuntimeFrame("kestrel::server::runServer()"));
  // kRuntimeNames match exactly, so a name that merely begins with "start_thread" is not a runtime
  // frame.
  EXPECT_FALSE(IsRuntimeFrame("start_thread_pool()"));
}

}  // namespace
}  // namespace base
