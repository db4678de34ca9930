// The XML reader on documents built to be slow: one start tag with n
// attributes, prefixed and not, and a nest of n elements each declaring a
// prefix. Each must read in time linear in n (the reported big-O).

#include <string>

#include <benchmark/benchmark.h>

#include "s3/xml_reader.h"

namespace bucketcull {
namespace {

void Read(benchmark::State& state, const std::string& document) {
  for (auto _ : state) {
    std::string copy(document);
    s3::XmlReader reader(copy);
    std::string_view name;
    const bool ok = reader.OpenRoot(name) && reader.Skip() && reader.Finish();
    if (!ok) state.SkipWithError(reader.Describe().c_str());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document.size()));
}

// <r xmlns:p="u" a0="" p:a0="" a1="" p:a1="" ...>: every attribute resolved
// and checked against all the others.
void BM_ManyAttributes(benchmark::State& state) {
  std::string document = "<r xmlns:p=\"urn:bench\"";
  for (std::int64_t i = 0; i < state.range(0) / 2; ++i) {
    const std::string n = std::to_string(i);
    document += " a" + n + "=\"\" p:a" + n + "=\"\"";
  }
  document += "></r>";
  Read(state, document);
}
BENCHMARK(BM_ManyAttributes)->RangeMultiplier(2)->Range(10000, 160000)->Complexity();

// <p:e xmlns:p="u"><e xmlns:q0="u"><e xmlns:q1="u">...: every element
// resolves a prefix declared below n bindings.
void BM_DeepDeclarations(benchmark::State& state) {
  std::string document = "<p:e xmlns:p=\"urn:bench\">";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    document += "<p:e xmlns:q" + std::to_string(i) + "=\"urn:bench\">";
  }
  for (std::int64_t i = 0; i < state.range(0); ++i) document += "</p:e>";
  document += "</p:e>";
  Read(state, document);
}
BENCHMARK(BM_DeepDeclarations)->RangeMultiplier(2)->Range(10000, 160000)->Complexity();

}  // namespace
}  // namespace bucketcull
