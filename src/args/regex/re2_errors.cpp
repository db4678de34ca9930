/*
 * Puts a rejection by RE2 into words and a byte range of the typed pattern. Structural faults,
 * such as an open group, take their place from offsets the scanner recorded and return at once.
 * The others get words from the error code and argument, then a place from ScannedPattern::Locate,
 * which calls IsSoundBeginning to recompile prefixes of the text. Some words are chosen again
 * after that, since they depend on the place found.
 */
#include "args/regex/re2_errors.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "args/regex/program.h"

namespace bucketcull::args {
namespace {

constexpr int kMaxRepeat = 1000;  // RE2's own bound on a counted repetition

// "{n}", "{n,}" or "{n,m}" as its two bounds (-1 for none).
std::pair<long, long> RepeatBounds(std::string_view arg) {
  long min = -1, max = -1;
  std::size_t i = 1;
  const auto number = [&] {
    long value = -1;
    for (; i < arg.size() && arg[i] >= '0' && arg[i] <= '9'; ++i) {
      // The cap keeps a long run of digits from overflowing, yet stays well above kMaxRepeat, so
      // the count is still seen as too large.
      value = std::min(100000L, std::max(value, 0L) * 10 + (arg[i] - '0'));
    }
    return value;
  };
  min = number();
  if (i < arg.size() && arg[i] == ',') {
    ++i;
    max = number();
  } else {
    // "{3}" gives (3, 3), while "{3,}" gives (3, -1) because no digit follows the comma.
    max = min;
  }
  return {min, max};
}

}  // namespace

bool IsSoundBeginning(std::string_view text) {
  // Only parsing matters here: with no memory for a program, RE2 stops
  // right after it, with ErrorPatternTooLarge when the text parses.
  RE2::Options options = ProgramOptions();
  options.set_max_mem(1);
  const RE2 beginning(re2::StringPiece(text.data(), text.size()), options);
  switch (beginning.error_code()) {
    case RE2::NoError:
    // A prefix may cut through an open group or class, which the rest of the pattern can still
    // close. A stray ")" has its own code and falls to the default.
    case RE2::ErrorMissingParen:
    case RE2::ErrorMissingBracket:
    case RE2::ErrorPatternTooLarge:
      return true;
    default:
      return false;
  }
}

Re2Fault DescribeRe2Fault(const RE2& program, const ScannedPattern& scanned,
                          std::string_view pattern) {
  const std::string& arg = program.error_arg();
  const std::size_t n = pattern.size();
  const auto at = [](std::size_t pos) { return PatternFault{pos, pos + 1, {}}; };
  // These defaults stand when Locate finds no place: the whole pattern is marked, and the fault is
  // met at its end.
  PatternFault fault{0, n, {}};
  std::size_t met = n;
  switch (program.error_code()) {
    case RE2::ErrorMissingParen:
      // For "a(b" the mark covers [1, 2), but met is 3: only the end shows that the group stays
      // open.
      fault = at(scanned.unclosed_group().value_or(0));
      fault.words = "unclosed group";
      return {fault, n};
    case RE2::ErrorMissingBracket:
      fault = at(scanned.unclosed_class().value_or(0));
      fault.words = "unclosed character class";
      return {fault, n};
    case RE2::ErrorUnexpectedParen:
      fault = at(scanned.unopened_group().value_or(0));
      fault.words = "unopened group";
      return {fault, fault.begin};
    case RE2::ErrorTrailingBackslash:
      fault = at(n == 0 ? 0 : n - 1);
      fault.words = "incomplete escape sequence at the end of the pattern";
      return {fault, fault.begin};
    default:
      break;
  }
  std::string words;
  switch (program.error_code()) {
    case RE2::ErrorBadEscape:
      words = "invalid escape sequence";
      break;
    case RE2::ErrorBadCharClass:
      words = "invalid character class";
      break;
    case RE2::ErrorBadCharRange:
      // RE2 uses this one code for several mistakes, so the start of its argument tells them
      // apart.
      if (arg.starts_with("[:")) {
        words = "unknown POSIX character class";
      } else if (arg.starts_with("\\p") || arg.starts_with("\\P")) {
        words = "unknown Unicode character class";
      } else {
        words = "invalid character class range";
      }
      break;
    case RE2::ErrorRepeatArgument:
      words = "repetition operator missing expression";
      break;
    case RE2::ErrorRepeatSize: {
      const auto [min, max] = RepeatBounds(arg);
      // "{5,2}" stops here and "{1001}" at the next test. An open maximum is -1 and must not count
      // as below the minimum. If both bounds are within the limit, the nested product is what
      // exceeded it.
      if (max >= 0 && max < min) {
        words = "invalid repetition count range: the minimum exceeds the maximum";
      } else if (min > kMaxRepeat || max > kMaxRepeat) {
        words = "repetition count exceeds the limit of " + std::to_string(kMaxRepeat);
      } else {
        words = "nested repetition counts exceed the limit of " + std::to_string(kMaxRepeat);
      }
      break;
    }
    case RE2::ErrorRepeatOp:
      words = "repetition operator applied directly to a repetition";
      break;
    case RE2::ErrorBadPerlOp:
      words = "unrecognized flag";  // refined once located
      break;
    case RE2::ErrorBadNamedCapture:
      if (!arg.ends_with(">")) {
        words = "unclosed capture group name";
      } else if (arg.ends_with("<>")) {
        words = "empty capture group name";
      } else {
        words = "invalid capture group name";
      }
      break;
    case RE2::ErrorBadUTF8:
      words = "invalid UTF-8";
      break;
    default:
      words = program.error();
      break;
  }
  // The located fault carries no words and replaces the whole struct, so the words are kept apart
  // until the end.
  if (auto located = scanned.Locate(arg, IsSoundBeginning)) {
    fault = *located;
    met = fault.begin;
  }
  // A Perl class cannot end a range; RE2 complains about its translation.
  const std::string_view typed = pattern.substr(fault.begin, fault.end - fault.begin);
  if (program.error_code() == RE2::ErrorBadEscape && typed.size() == 2 &&
      std::string_view("dDwWsS").find(typed[1]) != std::string_view::npos) {
    words = "invalid character class range";
  }
  if (program.error_code() == RE2::ErrorBadPerlOp) {
    // The order of the tests matters: "(?P" comes first, or a letter after it would pass for a
    // flag. "(?x" ends in a letter outside "imsU", "(?i--" has a doubled minus, and "(?i" at the
    // end of the pattern reaches the last test.
    const char last = arg.empty() ? '\0' : arg.back();
    if (arg.starts_with("(?P")) {
      words = "invalid named capture group";
    } else if (std::isalpha(static_cast<unsigned char>(last)) &&
               std::string_view("imsU").find(last) == std::string_view::npos) {
      words = "unrecognized flag";
    } else if (arg.find("--") != std::string::npos) {
      words = "repeated flag negation";
    } else if (arg.ends_with("-)")) {
      words = "flag negation without a flag";
    } else if (fault.end == n) {
      words = "unclosed group";
    }
  }
  fault.words = std::move(words);
  return {fault, met};
}

}  // namespace bucketcull::args
