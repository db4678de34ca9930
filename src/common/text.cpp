/*
 * Decodes UTF-8 strictly and folds ASCII case byte by byte. The validity check walks a string by
 * calling the decoder again and again; the decoder moves the shared index on success, and the
 * check adds the surrogate test that the decoder leaves out.
 */
#include "common/text.h"

namespace bucketcull {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// `i` must be below `text.size()`, since the lead byte is read before any length check.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return static_cast<char32_t>(text[i++]);
  // The lowest value each length may carry; anything below is overlong.
  std::size_t length;
  char32_t c;
  char32_t min;
  // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // E0 80 AF, for example, decodes to 0x2F, which is below 0x800 and so refused.
  if (c < min || c > 0x10FFFF) return std::nullopt;
  i += length;
  return c;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::optional<char32_t> c = DecodeUtf8(text, i);
    if (!c || IsSurrogate(*c)) return false;
  }
  return true;
}

std::string ToAsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace bucketcull
