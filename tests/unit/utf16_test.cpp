/*
 * Checks the conversions between UTF-16 and UTF-8 against tables of literals. Well-formed text
 * must match in both directions, unpaired surrogates must survive the trip through bytes that
 * IsValidUtf8 rejects, and malformed bytes are decoded one way only, to U+FFFD. The tests share no
 * state.
 */
#include "common/utf16.h"

#include <gtest/gtest.h>

#include "common/debug_quote.h"
#include "common/text.h"

namespace bucketcull {
namespace {

TEST(Utf16, WellFormedTextRoundTrips) {
  // The split before "e" ends the hex escape, which would otherwise take in the e as another
  // digit. The NUL is built by count because a plain literal would stop there.
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"j\u00f6e", "j\xC3\xB6" "e"},
      {u"\u20ac\u0800\u07ff\u0080\u007f", "\xE2\x82\xAC\xE0\xA0\x80\xDF\xBF\xC2\x80\x7F"},
      {u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {std::u16string(1, u'\0') + u"x", std::string(1, '\0') + "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_TRUE(IsValidUtf8(c.utf8));
  }
}

// An unpaired surrogate must stay detectable as invalid text, and come back
// unchanged when the text goes back to Windows.
TEST(Utf16, UnpairedSurrogatesStayInvalid) {
  // In the last row both halves are present but low comes first, so they must not be joined into a
  // pair.
  const std::u16string cases[] = {
      std::u16string(1, char16_t{0xD800}),
      std::u16string(1, char16_t{0xDFFF}),
      u"a" + std::u16string(1, char16_t{0xDC00}) + u"\U0001F600",
      std::u16string{char16_t{0xDBFF}, u'x'},
      std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
  };
  for (const auto& text : cases) {
    const std::string utf8 = Utf16ToUtf8(text);
    EXPECT_FALSE(IsValidUtf8(utf8)) << DebugQuoteBytes(utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8), text) << DebugQuoteBytes(utf8);
  }
}

TEST(Utf16, MalformedUtf8BecomesReplacementCharacters) {
  // E0 80 AF must give three replacements, not one for the whole sequence.
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong "/"
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong "/"
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\x80x", u"\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << DebugQuoteBytes(c.utf8);
}

}  // namespace
}  // namespace bucketcull
