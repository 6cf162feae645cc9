// Time of one pool scan (index every architecture with dpkg-scanpackages, write and sign the
// channel's release file) for pools of 10, 100 and 1,000 small packages.
#include <benchmark/benchmark.h>

#include "kestrel/conf.h"
#include "kestrel/server/index.h"
#include "testutil/testutil.h"

namespace {

namespace fs = std::filesystem;

void BM_PoolScan(benchmark::State& state) {
  testutil::TempDir dir("kestrel-scan-bench");
  kestrel::cf = kestrel::Config{};
  kestrel::cf.work_dir = dir.path().string();
  kestrel::cf.repoRoot = (dir.path() / "repo").string();
  kestrel::cf.signer.email = "bench@kestrel.test";
  testutil::MakeSigningKey(dir.path() / "keyring", kestrel::cf.signer.email);
  fs::path pool = dir.path() / "repo/pool/alpha/main";
  fs::create_directories(pool);
  fs::create_directories(dir.path() / "repo/dists/alpha/main");
  for (int64_t i = 0; i < state.range(0); i++) testutil::MakeDeb(pool, "pkg" + std::to_string(i), "1.0-1");

  for (auto _ : state) {
    std::vector<std::string> archs = kestrel::server::arch(pool);
    for (const auto& a : archs) kestrel::server::genPackage("alpha", "main", a);
    kestrel::server::genRelease("alpha", archs);
  }
  // Seconds per package, the inverse of packages indexed per second.
  state.counters["s_per_package"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PoolScan)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
