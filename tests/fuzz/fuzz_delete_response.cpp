// Differential: the DeleteObjects response reader against expat. On every
// input both refuse, or both find the same error entries (or none). Texts are
// compared whole, or without line ends when the input holds a raw carriage
// return.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "expat_reference.h"
#include "fuzz_check.h"
#include "s3/delete_objects.h"

namespace testing = bucketcull::testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto ours = bucketcull::s3::ParseDeleteObjectsOutput(input);
  if (input.empty()) {
    FUZZ_CHECK(ours && !ours->errors, input);
    return 0;
  }
  const testing::ExpatDocument expat = testing::ExpatParse(input);
  std::optional<std::optional<std::vector<testing::ReferenceDeleteError>>> reference;
  if (expat.well_formed && !expat.refused_on_purpose) {
    reference = testing::ReferenceDeleteResponse(expat.root);
  }
  FUZZ_CHECK(ours.has_value() == reference.has_value(), input);
  if (!ours) return 0;
  FUZZ_CHECK(ours->errors.has_value() == reference->has_value(), input);
  if (!ours->errors) return 0;
  const auto text = [&](const std::optional<std::string>& t) -> std::optional<std::string> {
    if (!t || !expat.raw_carriage_return) return t;
    return testing::WithoutLineEnds(*t);
  };
  FUZZ_CHECK(ours->errors->size() == (*reference)->size(), input);
  for (std::size_t i = 0; i < ours->errors->size(); ++i) {
    const auto& mine = (*ours->errors)[i];
    const auto& theirs = (**reference)[i];
    FUZZ_CHECK(text(mine.code) == text(theirs.code), input);
    FUZZ_CHECK(text(mine.key) == text(theirs.key), input);
    FUZZ_CHECK(text(mine.message) == text(theirs.message), input);
    FUZZ_CHECK(text(mine.version_id) == text(theirs.version_id), input);
  }
  return 0;
}
