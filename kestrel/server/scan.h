// The repository scanner: one background thread that alone writes index files and removes package
// files.
//
// It rebuilds one pool's indexes and its channel's release file on request, rebuilds every channel
// whenever no request came for an idle period (60 s), and before such a full scan, at most once a
// day, removes obsolete package versions. Other threads ask for a scan only by sending a
// scanRequest on scanQueue(); the scanner answers on the request's own reply queue, which has room
// for one reply so that a requester that stopped waiting never blocks it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/chan.h"
#include "plix/internal/reply.h"

namespace kestrel::server {

struct scanRequest {
  std::shared_ptr<base::Chan<plix::Reply>> Res;  // capacity 1; nullptr when no reply is wanted
  std::string Chan;
  std::string Pool;
};

// Makes the scan queue and starts the scanner thread, once per process; returns at once.
void initRepoScan();

// The hand-over queue of the scanner (no buffer: a send waits until the scanner takes it).
base::Chan<scanRequest>& scanQueue();

// Hands a pool scan request to the scanner (waiting while it is busy), then waits at most `wait`
// for the reply; 504 "timeout" when none came.
plix::Reply requestPoolScan(const std::string& chan, const std::string& pool, std::chrono::milliseconds wait);

// One clean-up pass: removes every package version that is not among the newest cf.keep_rel
// releases of its package, not the latest of a channel and not installed on any host. Returns the
// number of files removed; raises when the store cannot be read (nothing is removed then).
int removeObsoleted();

// The idle period before a full scan; 60 s unless a test shortens it before initRepoScan.
void setScanIdlePeriod(std::chrono::milliseconds period);

}  // namespace kestrel::server
