#ifndef BUCKETCULL_COMMON_TEXT_H_
#define BUCKETCULL_COMMON_TEXT_H_

// ASCII and UTF-8 helpers. Protocol names (header names, schemes, settings)
// compare and fold in ASCII only, whatever the locale: a locale-aware
// function could fold "I" to a dotless i.

#include <cstddef>
#include <optional>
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

// Writes the UTF-8 form of the code point `c` (at most 4 bytes) at `out` and
// gives the end of what it wrote. `c` must not exceed U+10FFFF.
inline char* EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

inline void AppendUtf8(std::string& out, char32_t c) {
  char buffer[4];
  out.append(buffer, EncodeUtf8(c, buffer));
}

// Decodes the UTF-8 sequence that starts at `text[i]` and moves `i` past it.
// Gives nothing, and leaves `i` where it was, for a byte that does not start
// a complete sequence: a stray continuation byte, a lead byte that cannot
// start one, a truncated or overlong form, or a value past U+10FFFF.
// Surrogates (ED A0..BF xx) decode like any other value, because text that
// came from Windows carries unpaired ones that must survive the way back;
// a caller that holds them invalid checks for them itself.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& i);

constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view text);

// `text` with A-Z turned into a-z; every other byte unchanged.
std::string ToAsciiLower(std::string_view text);

// Equal once A-Z are taken as a-z.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_TEXT_H_
