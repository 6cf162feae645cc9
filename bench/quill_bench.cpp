// Records per second that quill writes to a rotating log file (default 10 MiB split, so rotation
// and background compression are part of the measurement), from one and from two threads.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "quill/log.h"

namespace {

void BM_LogOneLine(benchmark::State& state) {
  int port = 80;
  for (auto _ : state) quill::Log("start kestrel on port {{p}}", "p", port);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogOneLine)->Threads(1)->Threads(2)->UseRealTime();

void BM_LogWithAttributes(benchmark::State& state) {
  for (auto _ : state)
    quill::Log("GET {{path}}", "path", "/dists/stable/Release", "status", 200, "bytes", 1834, "basename", "access.log");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWithAttributes)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "quill_bench.XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  if (brisk::Err err = quill::InitLogging({.Path = dir})) {
    std::fprintf(stderr, "quill_bench: %s\n", err->Text().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quill::ResetLogging();
  std::filesystem::remove_all(dir);
  return 0;
}
