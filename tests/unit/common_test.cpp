#include <gtest/gtest.h>

#include "common/debug_quote.h"
#include "common/output.h"
#include "common/status_line.h"
#include "common/text.h"
#include "common/uint128.h"
#include "test_doubles.h"

namespace bucketcull {
namespace {

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"Error deleting objects", "\"Error deleting objects\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string_view("\n\r\t\0", 4), "\"\\n\\r\\t\\0\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"\xc2\x85 \xc3\xa9", "\"\\u{85} \xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DebugQuote(c.in), c.out) << c.in;
}

// Untrusted text on an interactive console: the debug form's escapes without
// quotes; anywhere else, and for text with nothing to escape, the same bytes.
TEST(OutputStream, UntrustedTextIsEscapedOnlyOnAnInteractiveConsole) {
  struct Case {
    std::string_view in, console;
  } cases[] = {
      {"logs/a \"b\" \xc3\xa9", "logs/a \"b\" \xc3\xa9"},
      {"evil\x1b[2K\rsafe", "evil\\u{1b}[2K\\rsafe"},
      {"a\\u{1b}", "a\\\\u{1b}"},
      {"\x07\x08\x7f\xc2\x9b\xc2\xa0", "\\u{7}\\u{8}\\u{7f}\\u{9b}\xc2\xa0"},
  };
  for (const auto& c : cases) {
    for (const bool console : {false, true}) {
      StringSink sink;
      OutputStream err(sink, "stderr", OutputStream::Mode::kUnbuffered, console);
      err.WriteUntrustedLine(c.in);
      err.WriteUntrusted(c.in);
      const std::string shown(console ? c.console : c.in);
      EXPECT_EQ(sink.text, shown + "\n" + shown) << DebugQuote(c.in) << " console " << console;
      EXPECT_EQ(sink.writes, 2);
      EXPECT_EQ(NeedsConsoleEscapes(c.in), c.in != c.console) << DebugQuote(c.in);
    }
  }
}

TEST(DebugQuote, ByteStrings) {
  EXPECT_EQ(DebugQuoteBytes(std::string_view("a\"\\\n\t\r\0\xff\x01", 9)),
            "b\"a\\\"\\\\\\n\\t\\r\\0\\xff\\x01\"");
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(IsValidUtf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xff"));
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xe2\x82"));          // truncated
}

// Each row decodes at offset 1 behind an "x", so the offset is honoured and
// a refusal leaves the position where it was.
TEST(Utf8, DecodesOneSequence) {
  const struct {
    std::string_view bytes;
    std::optional<char32_t> code_point;
  } cases[] = {
      {"A", U'A'},
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xED\xA0\x80", 0xD800},  // a surrogate decodes; validity is the caller's
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"\x80", std::nullopt},              // stray continuation byte
      {"\xC0\xAF", std::nullopt},          // overlong "/"
      {"\xE0\x9F\xBF", std::nullopt},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", std::nullopt},  // overlong U+FFFF
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt},
      {"\xE2\x82", std::nullopt},          // truncated
      {"\xC3(", std::nullopt},              // not a continuation byte
  };
  for (const auto& c : cases) {
    const std::string text = "x" + std::string(c.bytes);
    std::size_t i = 1;
    EXPECT_EQ(DecodeUtf8(text, i), c.code_point) << DebugQuoteBytes(c.bytes);
    EXPECT_EQ(i, c.code_point ? text.size() : 1) << DebugQuoteBytes(c.bytes);
  }
}

TEST(Uint128, Decimal) {
  EXPECT_EQ(ToDecimal(0), "0");
  EXPECT_EQ(ToDecimal(~Uint128{0}), "340282366920938463463374607431768211455");
}

TEST(OutputStream, GatheredModeHoldsLinesUntilAskedAndNeverSplitsALine) {
  StringSink sink;
  OutputStream out(sink, "stdout", OutputStream::Mode::kGathered);
  out.Write("Matched: a\n");
  out.Write("Matched: b\n");
  out.Write("Deleting 2 objects");
  EXPECT_EQ(sink.writes, 0);
  out.FlushCompleteLines();
  EXPECT_EQ(sink.text, "Matched: a\nMatched: b\n");
  EXPECT_EQ(sink.writes, 1);
  for (int i = 0; i < 10000; ++i) out.Write("Matched: some/key/of/medium/length\n");
  // Only whole lines ever reach the sink.
  EXPECT_EQ(sink.text.back(), '\n');
  out.Flush();
  EXPECT_EQ(sink.text.size(), 22u + 18u + 10000u * 35u);
  // A write larger than the buffer passes on what is held, then itself.
  sink.text.clear();
  out.Write("Matched: c\n");
  out.Write(std::string(70000, 'x'));
  EXPECT_EQ(sink.text, "Matched: c\n" + std::string(70000, 'x'));
}

// The status line and the streams on one console: what the console receives,
// byte for byte.
class StatusLineTest : public testing::Test {
 protected:
  void At(int milliseconds) {
    clock_.Set(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(milliseconds));
  }
  void ShowIfDue(std::string_view text) {
    if (status_.Due()) status_.Show(text);
  }

  FixedClock clock_{std::chrono::system_clock::time_point{}};
  StringSink console_;
  StatusLine status_{&console_, clock_, 20};
  GuardedSink stream_{status_, console_};
};

TEST_F(StatusLineTest, NotInTheFirstSecondThenAtMostFourTimesASecond) {
  At(999);
  ShowIfDue("early");
  EXPECT_EQ(console_.text, "");
  At(1000);
  EXPECT_EQ(status_.Elapsed(), std::chrono::milliseconds(1000));
  ShowIfDue("Listed 1000");
  At(1249);
  ShowIfDue("Listed 2000");
  At(1250);
  ShowIfDue("Listed 3");
  // A shorter text covers the rest of the longer one with spaces.
  EXPECT_EQ(console_.text, "\rListed 1000\rListed 3   ");
  EXPECT_EQ(StatusLineErasure(), "\r           \r");
}

TEST_F(StatusLineTest, ErasedBeforeEveryWriteAndRedrawnAfterACompleteLine) {
  At(1000);
  ShowIfDue("Listed 1000");
  ASSERT_TRUE(stream_.WriteAll("Matched: a\n"));
  ASSERT_TRUE(stream_.WriteAll("Deleting..."));
  // The line is open: the status waits for it, even when due.
  At(2000);
  ShowIfDue("Deleted 1");
  ASSERT_TRUE(stream_.WriteAll(" done.\n"));
  EXPECT_EQ(console_.text,
            "\rListed 1000"
            "\r           \rMatched: a\n\rListed 1000"
            "\r           \rDeleting..."
            " done.\n\rDeleted 1");
}

TEST_F(StatusLineTest, CutToTheConsoleAndGoneForGoodAtTheEnd) {
  At(1000);
  ShowIfDue("Listed 1234567890 objects");
  EXPECT_EQ(console_.text, "\rListed 1234567890 o");  // 20 columns, the last left free
  status_.End();
  EXPECT_EQ(StatusLineErasure(), "");
  At(5000);
  EXPECT_FALSE(status_.Due());
  ASSERT_TRUE(stream_.WriteAll("Error: x\n"));
  EXPECT_EQ(console_.text, "\rListed 1234567890 o\r                   \rError: x\n");
}

TEST(StatusLine, WithoutAConsoleNeverShowsAndPassesEveryByte) {
  FixedClock clock(std::chrono::system_clock::time_point{} + std::chrono::hours(1));
  StringSink stream;
  StatusLine status(nullptr, clock, std::nullopt);
  GuardedSink guarded(status, stream);
  clock.Set(clock.Now() + std::chrono::hours(1));
  EXPECT_FALSE(status.Due());
  EXPECT_EQ(status.Elapsed(), std::chrono::milliseconds(0));
  ASSERT_TRUE(guarded.WriteAll("Matched: a\n"));
  EXPECT_EQ(stream.text, "Matched: a\n");
}

}  // namespace
}  // namespace bucketcull
