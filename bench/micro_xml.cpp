// The XML reader on documents built to be slow: one start tag with n
// attributes, prefixed and not, and a nest of n elements each declaring a
// prefix, which must read in time n log n at most (the reported big-O); and
// one start tag of attributes or declarations whose names all share one
// value of the standard library's string hash, which must read about as fast
// as the same tag with ordinary names.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "colliding_names.h"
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

// `count` names of 32 characters: ordinary ones, or ones with one hash. The
// ordinary ones come in no particular order, as the colliding ones do: in
// sorted order they would time the best case of a sort instead.
const std::vector<std::string>& Names(bool colliding, std::size_t count) {
  static std::vector<std::string> names[2];
  std::vector<std::string>& kept = names[colliding];
  if (kept.size() < count) {
    kept.clear();
    if (colliding) {
      std::size_t per_step = 1;
      while (per_step * per_step < count) ++per_step;
      kept = testing::CollidingNames(per_step);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "n%031zu", (i * 7919) % count);  // 7919 is prime
        kept.push_back(name);
      }
    }
  }
  return kept;
}

// <r NAME0="" NAME1="" ...>
void BM_AttributeNames(benchmark::State& state, bool colliding) {
  const std::vector<std::string>& names = Names(colliding, static_cast<std::size_t>(state.range(0)));
  std::string document = "<r";
  for (std::int64_t i = 0; i < state.range(0); ++i) document += " " + names[i] + "=\"\"";
  document += "></r>";
  Read(state, document);
}
BENCHMARK_CAPTURE(BM_AttributeNames, ordinary, false)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AttributeNames, colliding, true)->Arg(80000)->Unit(benchmark::kMillisecond);

// <r xmlns:NAME0="NAME0" xmlns:NAME1="NAME1" ...>: prefixes and namespace
// names alike.
void BM_Declarations(benchmark::State& state, bool colliding) {
  const std::vector<std::string>& names = Names(colliding, static_cast<std::size_t>(state.range(0)));
  std::string document = "<r";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    document += " xmlns:" + names[i] + "=\"" + names[i] + "\"";
  }
  document += "></r>";
  Read(state, document);
}
BENCHMARK_CAPTURE(BM_Declarations, ordinary, false)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Declarations, colliding, true)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bucketcull
