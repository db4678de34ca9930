#ifndef BUCKETCULL_COMMON_TEXT_H_
#define BUCKETCULL_COMMON_TEXT_H_

// ASCII and UTF-8 helpers. Protocol names (header names, schemes, settings)
// compare and fold in ASCII only, whatever the locale: a locale-aware
// function could fold "I" to a dotless i.

#include <cstddef>
#include <string>
#include <string_view>

namespace bucketcull {

// The byte length of the UTF-8 sequence that `lead` starts; 1 for any byte
// that cannot start a longer one. Meant for text already known to be valid.
constexpr std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view text);

// `text` with A-Z turned into a-z; every other byte unchanged.
std::string ToAsciiLower(std::string_view text);

// Equal once A-Z are taken as a-z.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_TEXT_H_
