/*
 * Tests Chan's hand-over rules with real threads: an unbuffered Send blocks until a receiver takes
 * the value, TrySend depends on a counted waiting receiver or free buffer room, Close drains and
 * then wakes everyone, and values from many senders arrive without loss. Timing is set with short
 * sleeps, so some tests rely on the sender or receiver having reached its wait within that time.
 */
#include "base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

// The 50 ms sleep gives the sender time to finish if Send did not block; `sent` still false
// afterwards shows it is held until Recv takes the value.
TEST(Chan, UnbufferedSendWaitsForReceiver) {
  Chan<int> ch;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Recv(), 7);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Chan, UnbufferedTrySendNeedsWaitingReceiver) {
  Chan<int> ch;
  EXPECT_FALSE(ch.TrySend(1));
  std::optional<int> got;
  // RecvFor raises the waiting count before it blocks, so TrySend starts to succeed only once this
  // thread is inside its wait; until then `waiting_ <= items_.size()` (0 <= 0) makes it fail.
  std::thread receiver([&] { got = ch.RecvFor(5s); });
  // Retry until the receiver is waiting; bounded by the receiver's own limit.
  while (!ch.TrySend(2)) std::this_thread::sleep_for(1ms);
  receiver.join();
  EXPECT_EQ(got, 2);
}

TEST(Chan, BufferedKeepsOrderAndCapacity) {
  Chan<std::string> ch(2);
  EXPECT_TRUE(ch.Send("a"));
  EXPECT_TRUE(ch.TrySend("b"));
  EXPECT_FALSE(ch.TrySend("c"));
  EXPECT_EQ(ch.Recv(), "a");
  EXPECT_EQ(ch.TryRecv(), "b");
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

TEST(Chan, RecvForTimesOut) {
  Chan<int> ch(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.RecvFor(30ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(ch.Closed());
}

// With capacity 3 the queued 1 survives Close, because only the unbuffered queue clears its items
// on Close.
TEST(Chan, CloseDrainsThenYieldsEmptyAtOnce) {
  Chan<int> ch(3);
  ch.Send(1);
  ch.Close();
  EXPECT_FALSE(ch.Send(2));
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_EQ(ch.RecvFor(10s), std::nullopt);  // returns at once, not after the limit
}

TEST(Chan, CloseWakesBlockedSenderAndReceiver) {
  Chan<int> unbuffered, full(1);
  full.Send(0);
  std::optional<bool> sendResult, fullResult;
  // Starting at 42 means a nullopt afterwards proves Recv really returned from Close rather than
  // never running.
  std::optional<int> recvResult{42};
  Chan<int> empty(1);
  std::thread s([&] { sendResult = unbuffered.Send(1); });
  std::thread f([&] { fullResult = full.Send(1); });
  std::thread r([&] { recvResult = empty.Recv(); });
  std::this_thread::sleep_for(30ms);
  unbuffered.Close();
  full.Close();
  empty.Close();
  s.join();
  f.join();
  r.join();
  EXPECT_EQ(sendResult, false);
  EXPECT_EQ(fullResult, false);
  EXPECT_EQ(recvResult, std::nullopt);
  EXPECT_EQ(unbuffered.TryRecv(), std::nullopt);  // the failed send's value was dropped
}

// Four senders of 250 values give the 1000 receives; each value encodes the sender in its
// thousands and its sequence below that, so 2137 is sender 2's value 137.
TEST(Chan, ManySendersOneReceiverLoseNothing) {
  Chan<int> ch;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; t++)
    senders.emplace_back([&, t] {
      for (int i = 0; i < 250; i++) ch.Send(t * 1000 + i);
    });
  std::vector<int> seen(4, 0);
  for (int n = 0; n < 1000; n++) {
    auto v = ch.RecvFor(5s);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v % 1000, seen[*v / 1000]++);  // each sender's values arrive in order
  }
  for (auto& s : senders) s.join();
}

}  // namespace
}  // namespace base
