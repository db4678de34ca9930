// Fixed costs paid once per run before the first request.

#include <benchmark/benchmark.h>

#include <string>

#include "args/regex/regex.h"
#include "bench_data.h"
#include "platform/environment.h"
#include "platform/trust_store.h"

namespace bucketcull {
namespace {

// Paid by every run, plain-HTTP endpoints included: reading the store and
// decoding up to its first usable certificate.
void BM_LoadRootCertificates(benchmark::State& state) {
  for (auto _ : state) {
    auto roots = platform::LoadRootCertificates(platform::ProcessEnvironment());
    if (!roots) state.SkipWithError("no root certificates");
    benchmark::DoNotOptimize(roots);
  }
}
BENCHMARK(BM_LoadRootCertificates)->Unit(benchmark::kMillisecond);

// Paid once more by a run over HTTPS, at its first request.
void BM_LoadAndDecodeAllRootCertificates(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto roots = platform::LoadRootCertificates(platform::ProcessEnvironment());
    if (!roots) state.SkipWithError("no root certificates");
    bytes = roots ? roots->Pem().size() : 0;
  }
  state.counters["pem_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadAndDecodeAllRootCertificates)->Unit(benchmark::kMillisecond);

void BM_CompileBenchRegex(benchmark::State& state) {
  for (auto _ : state) {
    auto regex = args::Regex::Compile(bench::kBenchRegex);
    benchmark::DoNotOptimize(regex);
  }
}
BENCHMARK(BM_CompileBenchRegex)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bucketcull
