#include "args/regex/classes.h"

#include <string_view>

#include "args/regex/program.h"
#include "common/text.h"

namespace bucketcull::args {
namespace {

// Alphabetic is letters, letter numbers and Other_Alphabetic; the marks among
// the latter are in \p{M} already, the rest are the circled and squared
// letters listed here (Unicode 14).
constexpr std::string_view kWordItems =
    "\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\p{Nl}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}"
    "\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}";

void AppendCodePoint(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[c % 16]);
    c /= 16;
  } while (c != 0);
  out += "\\x{" + digits + "}";
}

// The code points outside the class `items`, as class items. Runs RE2 over
// every scalar value once; only patterns with \W or \S inside brackets pay
// for it, once per process.
std::string ComplementItems(std::string_view items) {
  std::string all;
  all.reserve(4 * 0x110000);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!IsSurrogate(c)) AppendUtf8(all, c);
  }
  const RE2 run("[^" + std::string(items) + "]+", ProgramOptions());
  const re2::StringPiece input(all);
  re2::StringPiece found;
  std::string out;
  for (std::size_t from = 0;
       run.Match(input, from, input.size(), RE2::UNANCHORED, &found, 1);
       from = found.data() + found.size() - input.data()) {
    // `all` is well formed, so a match starts and ends on whole characters.
    std::size_t first = found.data() - input.data();
    std::size_t last = first + found.size() - 1;
    while ((static_cast<unsigned char>(all[last]) & 0xC0) == 0x80) --last;
    const char32_t first_cp = DecodeUtf8(all, first).value();
    const char32_t last_cp = DecodeUtf8(all, last).value();
    AppendCodePoint(out, first_cp);
    if (last_cp != first_cp) {
      out += '-';
      AppendCodePoint(out, last_cp);
    }
  }
  return out;
}

const std::string& NonWordItems() {
  static const std::string items = ComplementItems(kWordItems);
  return items;
}

const std::string& NonSpaceItems() {
  static const std::string items = ComplementItems(kSpaceItems);
  return items;
}

std::string Set(std::string_view items, bool negated, bool in_class,
                const std::string& (*complement)()) {
  if (!in_class) return std::string(negated ? "[^" : "[") + std::string(items) + "]";
  return negated ? complement() : std::string(items);
}

}  // namespace

std::optional<std::string> UnicodePerlClass(char letter, bool in_class) {
  switch (letter) {
    case 'd': return "\\p{Nd}";
    case 'D': return "\\P{Nd}";
    case 'w': return Set(kWordItems, false, in_class, NonWordItems);
    case 's': return Set(kSpaceItems, false, in_class, NonSpaceItems);
    case 'W': return Set(kWordItems, true, in_class, NonWordItems);
    case 'S': return Set(kSpaceItems, true, in_class, NonSpaceItems);
    default: return std::nullopt;
  }
}

}  // namespace bucketcull::args
