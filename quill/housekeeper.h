// Compression and pruning of rotated log files, on one thread of their own.
//
// For the current file P (such as /var/log/kestrel/log), a rotation renames it to P.STAMP, where
// STAMP is the local time as YYYYMMDD_HHMMSS, or to P.STAMP_N for the N-th further rotation within
// the same second; names therefore order by STAMP, then N. After `Submit(P)` the thread compresses
// every such file of P with gzip at level 1 to the same name plus ".gz" and removes the original
// (on failure it reports, removes the partial ".gz" and keeps the original), then removes the
// oldest compressed files of P until fewer than `keep` remain: with the current file that makes
// `keep` files of P.
//
// Submit may be called from any thread and never waits. Close (also run by the destructor)
// finishes the names already handed over and stops the thread; call it from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "base/chan.h"

namespace quill {

// P.STAMP for counter 0, else P.STAMP_N.
std::string RotatedPath(const std::string& path, const std::string& stamp, int counter);

class Housekeeper {
 public:
  explicit Housekeeper(int64_t keep);
  ~Housekeeper();
  Housekeeper(const Housekeeper&) = delete;
  Housekeeper& operator=(const Housekeeper&) = delete;

  // Hands over the current file's path after a rotation. When the queue is full or closed the
  // name is dropped: the files stay for the next rotation of the same path, which handles them.
  void Submit(std::string path);
  // Handles the names already queued, then stops the thread.
  void Close();

 private:
  void Run();
  void Tidy(const std::string& path);

  const int64_t keep_;
  base::Chan<std::string> queue_;
  std::thread thread_;
};

}  // namespace quill
