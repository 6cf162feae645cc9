/*
 * Keeps the APT indexes current from one background thread. requestPoolScan hands a scanRequest
 * with a one-slot reply channel to the shared queue and waits for the answer. The scanner rescans
 * the named pool for each request. When the idle period passes with no request, it removes
 * obsolete packages about once a day and then rescans every channel. Each loop iteration runs
 * inside brisk::Catch, so a raised error ends only that iteration.
 */
#include "kestrel/server/scan.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "brisk/brisk.h"
#include "kestrel/conf.h"
#include "kestrel/server/index.h"
#include "kestrel/server/store.h"
#include "kestrel/server/walk.h"
#include "quill/log.h"

namespace kestrel::server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kChannels[] = {"alpha", "beta", "stable"};
constexpr auto kCleanupInterval = std::chrono::hours(24);

// Atomic because setScanIdlePeriod may change it from another thread. The scanner reads it before
// each wait, and the default is one minute.
std::atomic<std::chrono::milliseconds::rep> idlePeriodMs{60000};
base::Chan<scanRequest> queue;

// PoolDir("beta") gives repoRoot/pool/beta, the whole channel, and PoolDir("beta", "main") gives
// that one pool.
fs::path PoolDir(const std::string& chan, const std::string& pool = "") {
  fs::path p = fs::path(cf.repoRoot) / "pool" / chan;
  return pool.empty() ? p : p / pool;
}

// Only the requested pool's Packages files are rebuilt, while genRelease still covers the whole
// channel but receives only this pool's architectures. A raise becomes a 502 whose help text is
// the error.
plix::Reply poolScan(const std::string& chan, const std::string& pool) {
  brisk::Err err;
  brisk::Catch(&err, [&] {
    std::vector<std::string> archs = arch(PoolDir(chan, pool));
    for (const auto& a : archs) genPackage(chan, pool, a);
    genRelease(chan, archs);
  });
  if (!err) return plix::NewReply(200);
  return plix::NewReply(502).WithHelp("%s", err->Text());
}

// A raise, such as a walk error, ends the whole pass and leaves the later channels for the next
// idle period. The channel's Release gets the architectures of all of its pools.
void fullScan() {
  brisk::Catch(nullptr, [] {
    for (const char* chan : kChannels) {
      for (const auto& pool : cf.pools)
        for (const auto& a : arch(PoolDir(chan, pool))) genPackage(chan, pool, a);
      genRelease(chan, arch(PoolDir(chan)));
    }
  });
}

// The release number of a version: the text before its first "-" as a decimal integer, else 0.
int64_t ReleaseNumber(const std::string& ver) {
  // "12-3" gives head "12" and the result 12. For "1.0-1", from_chars stops at ".", so the result
  // is 0, as it is for "" or "abc".
  std::string head = ver.substr(0, ver.find('-'));
  int64_t n = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), n);
  return ec == std::errc() && end == head.data() + head.size() ? n : 0;
}

// NAME and VER of a package file name NAME_VER_ARCH.deb; false for a name without "_".
bool SplitDebName(const fs::path& file, std::string& name, std::string& ver) {
  // "tool_1.0-1_all.deb" gives tool and 1.0-1. With a single "_", as in "a_b.deb", VER is "b.deb".
  std::string base = file.filename().string();
  size_t first = base.find('_');
  if (first == std::string::npos) return false;
  size_t second = base.find('_', first + 1);
  name = base.substr(0, first);
  ver = base.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return true;
}

void LogWalkError(const fs::path& p, const std::error_code& ec) {
  quill::Log("removeObsoleted({{p}}): {{e}}", "p", p.string(), "e", ec.message());
}

void scanner() {
  Clock::time_point lastCleanup{};
  bool cleanedOnce = false;
  for (;;) {
    brisk::Catch(nullptr, [&] {
      std::optional<scanRequest> req = queue.RecvFor(std::chrono::milliseconds(idlePeriodMs.load()));
      // A request returns early from the iteration, so cleanup and the full scan run only after a
      // wait that timed out.
      if (req) {
        quill::Log("requested repo scan for '{{chan}}/{{pool}}'...", "chan", req->Chan, "pool", req->Pool);
        plix::Reply reply = poolScan(req->Chan, req->Pool);
        if (req->Res) req->Res->TrySend(std::move(reply));
        return;
      }
      // With keep_rel at 0 or less, cleanup never runs. Otherwise it runs on the first idle period
      // and then whenever 24 hours on the steady clock have passed since the last successful pass.
      if (cf.keep_rel > 0 && (!cleanedOnce || Clock::now() - lastCleanup >= kCleanupInterval)) {
        quill::Log("clean packages (keeping latest {{keep}} releases)...", "keep", cf.keep_rel);
        brisk::Err err;
        int removed = 0;
        brisk::Catch(&err, [&] { removed = removeObsoleted(); });
        // A pass that could not read the store is tried again at the next idle period.
        if (!err) {
          quill::Log("removed {{old}} obsoleted packages", "old", removed);
          lastCleanup = Clock::now();
          cleanedOnce = true;
        }
      }
      quill::Log("perform full-repo scan...");
      fullScan();
    });
  }
}

}  // namespace

void setScanIdlePeriod(std::chrono::milliseconds period) { idlePeriodMs = period.count(); }

base::Chan<scanRequest>& scanQueue() { return queue; }

void initRepoScan() {
  static std::once_flag once;
  // Repeated calls start no second scanner. The thread is detached and runs until the process
  // ends.
  std::call_once(once, [] { std::thread(scanner).detach(); });
}

plix::Reply requestPoolScan(const std::string& chan, const std::string& pool, std::chrono::milliseconds wait) {
  auto res = std::make_shared<base::Chan<plix::Reply>>(1);
  // The hand-over waits while the scanner is busy; the wait for the reply starts after it.
  if (!queue.Send(scanRequest{res, chan, pool})) return plix::NewReply(502).WithHelp("scanner stopped");
  // After a 504 the queued scan still runs. Its reply goes into res, which the request's shared
  // pointer keeps alive.
  if (auto reply = res->RecvFor(wait)) return *reply;
  return plix::NewReply(504).WithHelp("timeout");
}

// For each package name across all channels, keeps the keep_rel highest release numbers, each
// channel's newest version and every NAME_VER listed in instat. All other versions are deleted
// from every pool. Returns the number of files removed.
int removeObsoleted() {
  std::set<std::string> installed;
  for (const auto& r : tabula::FetchRows(tabula::Query(Store(), "SELECT name,ver FROM instat")))
    installed.insert(r.Str("name") + "_" + r.Str("ver"));

  fs::path root = fs::path(cf.repoRoot) / "pool";
  std::map<std::pair<std::string, std::string>, std::string> latest;  // (name, chan) -> version
  std::map<std::string, std::set<std::string>> versions;              // name -> versions
  WalkFiles(
      root,
      [&](const fs::path& file) {
        std::string name, ver;
        if (!file.string().ends_with(".deb") || !SplitDebName(file, name, ver)) return;
        // Files lie in pool/CHAN/POOL, so the grandparent directory names the channel.
        std::string chan = file.parent_path().parent_path().filename().string();
        std::string& top = latest[{name, chan}];
        if (ver > top) top = ver;
        versions[name].insert(ver);
      },
      LogWalkError);

  std::set<std::string> latestOfAChannel;  // NAME_VER
  for (const auto& [key, ver] : latest) latestOfAChannel.insert(key.first + "_" + ver);

  std::set<std::string> obsolete;
  size_t keep = static_cast<size_t>(std::max<int64_t>(cf.keep_rel, 0));
  for (const auto& [name, set] : versions) {
    if (set.size() <= keep) continue;
    // With keep 2, the set orders 10-1, 3-1, 9-1. Sorting by release number gives 10-1, 9-1, 3-1,
    // so only 3-1 is a candidate. Versions with equal numbers keep the set's string order.
    std::vector<std::string> ordered(set.begin(), set.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return ReleaseNumber(a) > ReleaseNumber(b); });
    for (size_t i = keep; i < ordered.size(); i++) {
      std::string id = name + "_" + ordered[i];
      if (!latestOfAChannel.count(id) && !installed.count(id)) obsolete.insert(id);
    }
  }

  int removed = 0;
  if (obsolete.empty()) return removed;
  WalkFiles(
      root,
      [&](const fs::path& file) {
        std::string name, ver;
        if (!file.string().ends_with(".deb") || !SplitDebName(file, name, ver) || !obsolete.count(name + "_" + ver)) return;
        std::error_code ec;
        // remove returns false without an error when the file is already gone, and that case is
        // neither counted nor logged.
        if (fs::remove(file, ec)) removed++;
        else if (ec) LogWalkError(file, ec);
      },
      LogWalkError);
  return removed;
}

}  // namespace kestrel::server
