// Differential: the listing page reader against expat. On every input both
// refuse, or both read the same objects and token. Texts are compared whole,
// or without line ends when the input holds a raw carriage return, which the
// program keeps and expat turns into a line feed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "expat_reference.h"
#include "fuzz_check.h"
#include "s3/list_objects.h"

using bucketcull::s3::ListObjectsV2Page;
namespace testing = bucketcull::testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const testing::ExpatDocument expat = testing::ExpatParse(input);
  const auto text = [&](std::string_view t) {
    return expat.raw_carriage_return ? testing::WithoutLineEnds(t) : std::string(t);
  };
  for (const std::optional<std::string_view> prefix :
       {std::optional<std::string_view>(), std::optional<std::string_view>("a")}) {
    const auto ours = ListObjectsV2Page::Parse(input, prefix);
    if (input.empty()) {
      FUZZ_CHECK(ours && ours->objects().empty() && !ours->next_continuation_token(), input);
      continue;
    }
    std::optional<testing::ReferencePage> reference;
    if (expat.well_formed && !expat.refused_on_purpose) {
      reference = testing::ReferenceListPage(expat.root, prefix);
    }
    FUZZ_CHECK(ours.has_value() == reference.has_value(), input);
    if (!ours) continue;
    FUZZ_CHECK(ours->objects().size() == reference->objects.size(), input);
    for (std::size_t i = 0; i < reference->objects.size(); ++i) {
      const auto& mine = ours->objects()[i];
      const auto& theirs = reference->objects[i];
      FUZZ_CHECK(mine.key.has_value() == theirs.key.has_value(), input);
      if (mine.key) FUZZ_CHECK(text(*mine.key) == text(*theirs.key), input);
      FUZZ_CHECK(mine.size == theirs.size, input);
    }
    const auto& token = ours->next_continuation_token();
    FUZZ_CHECK(token.has_value() == reference->token.has_value(), input);
    if (token) FUZZ_CHECK(text(*token) == text(*reference->token), input);
  }
  return 0;
}
