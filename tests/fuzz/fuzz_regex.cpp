// The expression compiler: the input up to its first NUL byte is the
// pattern, the rest a key. Any pattern compiles or gives its message; a
// compiled one searches any key.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "args/regex/regex.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(input.find('\0'), input.size());
  const std::string_view pattern = input.substr(0, split);
  const std::string_view key = split < input.size() ? input.substr(split + 1) : "";
  const auto regex = bucketcull::args::Regex::Compile(pattern);
  if (!regex) {
    // A fault lies within the pattern, and is worded.
    if (const auto* fault = std::get_if<bucketcull::args::PatternFault>(&regex.error())) {
      FUZZ_CHECK(fault->begin <= fault->end && fault->end <= pattern.size(), input);
      FUZZ_CHECK(!fault->words.empty(), input);
    }
    FUZZ_CHECK(!bucketcull::args::DescribeRegexError(pattern, regex.error()).empty(), input);
    return 0;
  }
  FUZZ_CHECK(regex->source() == pattern, input);
  regex->Matches(key);
  return 0;
}
