// Chan<T>: a hand-over queue between threads.
//
// With capacity 0 a blocking Send waits until a receiver has taken the value; with capacity N it
// waits only while N values are queued. After Close(), sends fail, values already queued are still
// received, and then every receive yields an empty optional at once. Values still waiting in an
// unbuffered Send when the queue closes are dropped and that Send fails.
//
// All operations may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace base {

template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Queues the value and waits as the capacity says; false when the queue is or becomes closed
  // before the value was accepted.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    if (capacity_ > 0) {
      notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(value));
      notEmpty_.notify_one();
      return true;
    }
    if (closed_) return false;
    items_.push_back(std::move(value));
    uint64_t ticket = ++sent_;
    notEmpty_.notify_one();
    taken_.wait(lock, [&] { return closed_ || received_ >= ticket; });
    return received_ >= ticket;
  }

  // Queues the value only if that needs no waiting: room in the buffer, or for capacity 0 a
  // receiver already waiting. True when the value was queued.
  bool TrySend(T value) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (capacity_ > 0 ? items_.size() >= capacity_ : waiting_ <= items_.size()) return false;
    items_.push_back(std::move(value));
    if (capacity_ == 0) sent_++;
    notEmpty_.notify_one();
    return true;
  }

  // Waits for a value; empty once the queue is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock lock(mu_);
    waiting_++;
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    waiting_--;
    return TakeLocked();
  }

  // Waits at most `limit` for a value; empty on time-out or once the queue is closed and drained.
  template <typename Rep, typename Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mu_);
    waiting_++;
    notEmpty_.wait_for(lock, limit, [&] { return closed_ || !items_.empty(); });
    waiting_--;
    return TakeLocked();
  }

  // Takes a value only if one is queued.
  std::optional<T> TryRecv() {
    std::lock_guard lock(mu_);
    return TakeLocked();
  }

  // Ends the queue: waiting senders fail and waiting receivers wake.
  void Close() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    if (capacity_ == 0) items_.clear();
    notEmpty_.notify_all();
    notFull_.notify_all();
    taken_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::optional<T> TakeLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    if (capacity_ == 0) {
      received_++;
      taken_.notify_all();
    } else {
      notFull_.notify_one();
    }
    return value;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_, taken_;
  std::deque<T> items_;
  size_t waiting_ = 0;                     // receivers blocked in Recv/RecvFor
  uint64_t sent_ = 0, received_ = 0;       // hand-over tickets of an unbuffered queue
  bool closed_ = false;
};

}  // namespace base
