#include "base/stack.h"

#include <gtest/gtest.h>

namespace base {
namespace {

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
  const int line = __LINE__ + 1;
  std::vector<Frame> frames = Inner();
  asm volatile("");  // the call is the last instruction of its line

  ASSERT_GE(frames.size(), 2u);
  EXPECT_NE(frames[1].function.find("LineIsThatOfTheCall"), std::string::npos) << frames[1].function;
  EXPECT_EQ(frames[1].line, line);
}

}  // namespace
}  // namespace base
