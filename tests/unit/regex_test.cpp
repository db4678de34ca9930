/*
 * Checks Regex from three sides: which patterns are refused and how the refusal is worded, which
 * keys an accepted pattern matches, and how much work it takes to find a fault. Most tests walk a
 * table of patterns, compile each one and compare the outcome with the table. Refusals go through
 * Fault, which turns a compilation into one string. The tests of matching use it as well, to say
 * why a pattern that should compile did not. The test of the fault search works below Regex, on
 * ScannedPattern, and then confirms the same place through Fault. The tests share no state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "args/regex/re2_errors.h"
#include "args/regex/regex.h"
#include "args/regex/scanner.h"

namespace bucketcull::args {
namespace {

// Folds both outcomes into one string, so a single comparison covers acceptance and the exact
// error text. "(accepted)" is not a form the expected descriptions take, so a pattern that
// compiles by mistake cannot pass for a refusal.
std::string Fault(const std::string& pattern) {
  auto compiled = Regex::Compile(pattern);
  // The error is described together with the pattern as typed, because the marks are placed under
  // that text.
  return compiled ? "(accepted)" : DescribeRegexError(pattern, compiled.error());
}

// Compares whole descriptions, so wording, line breaks and columns are all fixed. The pattern is
// shown with an indent of four spaces, and the marks carry the same indent plus the offset of the
// fault. In "a(b(c)" the inner group is closed, so the mark goes under the outer parenthesis at
// offset 1, after five spaces. In "(a{9}){200}" neither count exceeds 1000, but together they ask
// for 9 * 200 = 1800 copies, and the marks go under "{200}", the count that crosses the limit.
TEST(Regex, RejectedPatternsPointAtTheFault) {
  // The description is the complete expected text, without a line feed at its end. Backslashes are
  // doubled for C++ in both fields, so columns must be counted on the unescaped pattern.
  struct Case {
    std::string pattern, description;
  } cases[] = {
      {"(", "regex parse error:\n    (\n    ^\nerror: unclosed group"},
      {"a(b(c)", "regex parse error:\n    a(b(c)\n     ^\nerror: unclosed group"},
      {"a)", "regex parse error:\n    a)\n     ^\nerror: unopened group"},
      {"x[a", "regex parse error:\n    x[a\n     ^\nerror: unclosed character class"},
      {"*", "regex parse error:\n    *\n    ^\nerror: repetition operator missing expression"},
      {"a+|+b", "regex parse error:\n    a+|+b\n       ^\nerror: repetition operator missing expression"},
      {"(a{9}){200}",
       "regex parse error:\n    (a{9}){200}\n          ^^^^^\n"
       "error: nested repetition counts exceed the limit of 1000"},
      {"(?i)(?i", "regex parse error:\n    (?i)(?i\n        ^^^\nerror: unclosed group"},
      {"[\\s-a]", "regex parse error:\n    [\\s-a]\n     ^^^^\nerror: invalid character class range"},
      {"\\d[a-\\d]", "regex parse error:\n    \\d[a-\\d]\n         ^^\nerror: invalid character class range"},
      {"\\q", "regex parse error:\n    \\q\n    ^^\nerror: invalid escape sequence"},
      // The first "\q" is an escaped backslash and a "q".
      {"\\\\q\\q", "regex parse error:\n    \\\\q\\q\n       ^^\nerror: invalid escape sequence"},
      {"\\C", "regex parse error:\n    \\C\n    ^^\nerror: invalid escape sequence"},
      {"a\\", "regex parse error:\n    a\\\n     ^\n"
              "error: incomplete escape sequence at the end of the pattern"},
      {"(a)\\1", "regex parse error:\n    (a)\\1\n       ^^\nerror: backreferences are not supported"},
      // RE2 alone would take these as octal escapes.
      {"\\0", "regex parse error:\n    \\0\n    ^^\nerror: backreferences are not supported"},
      {"[\\12]", "regex parse error:\n    [\\12]\n     ^^\nerror: backreferences are not supported"},
      {"(?P<n>a)(?P=n)",
       "regex parse error:\n    (?P<n>a)(?P=n)\n            ^^^^^^\n"
       "error: backreferences are not supported"},
      {"a(?=b)",
       "regex parse error:\n    a(?=b)\n     ^^^\n"
       "error: look-around, including look-ahead and look-behind, is not supported"},
      {"(?<!b)a",
       "regex parse error:\n    (?<!b)a\n    ^^^^\n"
       "error: look-around, including look-ahead and look-behind, is not supported"},
      {"[z-a]", "regex parse error:\n    [z-a]\n     ^^^\nerror: invalid character class range"},
      {"[a-\\d]", "regex parse error:\n    [a-\\d]\n       ^^\nerror: invalid character class range"},
      {"a{2,1}", "regex parse error:\n    a{2,1}\n     ^^^^^\n"
                 "error: invalid repetition count range: the minimum exceeds the maximum"},
      {"a{1001}", "regex parse error:\n    a{1001}\n     ^^^^^^\n"
                  "error: repetition count exceeds the limit of 1000"},
      {"a**", "regex parse error:\n    a**\n     ^^\n"
              "error: repetition operator applied directly to a repetition"},
      {"\\p{Greekish}", "regex parse error:\n    \\p{Greekish}\n    ^^^^^^^^^^^^\n"
                        "error: unknown Unicode character class"},
      {"[[:wort:]]", "regex parse error:\n    [[:wort:]]\n     ^^^^^^^^\n"
                     "error: unknown POSIX character class"},
      {"(?z)", "regex parse error:\n    (?z)\n    ^^^\nerror: unrecognized flag"},
      {"(?i", "regex parse error:\n    (?i\n    ^^^\nerror: unclosed group"},
      {"(?P<>a)", "regex parse error:\n    (?P<>a)\n    ^^^^^\nerror: empty capture group name"},
      {"(?:a{100}){100}", "regex parse error:\n    (?:a{100}){100}\n              ^^^^^\n"
                          "error: nested repetition counts exceed the limit of 1000"},
      // Brackets: what RE2 would read with another meaning is rejected.
      {"^[\\p{L}&&\\p{Greek}]+$",
       "regex parse error:\n    ^[\\p{L}&&\\p{Greek}]+$\n           ^^\n"
       "error: character class intersection (&&) is not supported"},
      {"[\\w&&\\d]", "regex parse error:\n    [\\w&&\\d]\n       ^^\n"
                     "error: character class intersection (&&) is not supported"},
      // RE2 alone reads "a--" as a range and "!--" as one that holds "%".
      {"[a--b]", "regex parse error:\n    [a--b]\n      ^^\n"
                 "error: character class difference (--) is not supported"},
      {"[!--]", "regex parse error:\n    [!--]\n      ^^\n"
                "error: character class difference (--) is not supported"},
      {"(?i)[a-g~~b-h]", "regex parse error:\n    (?i)[a-g~~b-h]\n            ^^\n"
                         "error: character class symmetric difference (~~) is not supported"},
      {"[a[bc]]", "regex parse error:\n    [a[bc]]\n      ^\n"
                  "error: nested character classes are not supported"},
      {"[^[:alpha:][^a]]", "regex parse error:\n    [^[:alpha:][^a]]\n               ^\n"
                           "error: nested character classes are not supported"},
      // Not a POSIX class without its ":]".
      {"[[:alpha]", "regex parse error:\n    [[:alpha]\n     ^\n"
                    "error: nested character classes are not supported"},
      {"[\\d-z]", "regex parse error:\n    [\\d-z]\n     ^^^^\n"
                  "error: invalid character class range"},
      {"[\\p{L}-z]", "regex parse error:\n    [\\p{L}-z]\n     ^^^^^^^\n"
                     "error: invalid character class range"},
      // Word assertions of the Unicode engine that RE2 reads as text.
      {"\\<a", "regex parse error:\n    \\<a\n    ^^\n"
               "error: word start and end assertions (\\< and \\>) are not supported"},
      {"[a\\>]", "regex parse error:\n    [a\\>]\n      ^^\n"
                 "error: word start and end assertions (\\< and \\>) are not supported"},
      {"\\b{start}x", "regex parse error:\n    \\b{start}x\n    ^^^^^^^^^\n"
                      "error: special word boundaries (\\b{...}) are not supported"},
      // Columns count characters, and the marks go under the line of the fault.
      {"é\\d(", "regex parse error:\n    é\\d(\n       ^\nerror: unclosed group"},
      {"ab\nc)d", "regex parse error:\n    ab\n    c)d\n     ^\nerror: unopened group"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed
  // pattern tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(Fault(c.pattern), c.description) << c.pattern;
}

// Covers two separate limits: the size of the compiled program and the depth of nesting. The depth
// is tested on both sides of its edge, at 250 and at 251.
TEST(Regex, Limits) {
  // A count of 1000 is itself allowed, as the next check shows with "."; here it is the large
  // Unicode class, repeated that often, that outgrows the program. This refusal concerns the
  // pattern as a whole, so it has no marks.
  EXPECT_EQ(Fault("\\w{1000}"), "Compiled regex exceeds size limit of 10485760 bytes.");
  EXPECT_EQ(Fault(".{1000}"), "(accepted)");

  // Wraps inner in the given number of groups: nested(2, "a") is "((a))".
  const auto nested = [](int groups, const std::string& inner) {
    return std::string(groups, '(') + inner + std::string(groups, ')');
  };
  // A plain character adds no level, so 250 groups around it just fit. A class or a repetition
  // adds one, which is why the next two patterns have only 249 groups.
  EXPECT_EQ(Fault(nested(250, "a")), "(accepted)");
  EXPECT_EQ(Fault(nested(249, "[a]")), "(accepted)");
  EXPECT_EQ(Fault(nested(249, "a*")), "(accepted)");
  const std::string limit = "error: exceeds the nesting limit of 250 groups, classes and repetitions";
  const std::string too_deep = Fault(nested(251, "a"));
  // The 251st parenthesis stands at offset 250, hence the 250 spaces. Only the end of the
  // description is compared, which spares the test from spelling out the long pattern; the indent
  // of four comes before the part compared.
  EXPECT_TRUE(too_deep.ends_with(std::string(250, ' ') + "^\n" + limit)) << too_deep;
  const std::string deep_class = Fault(nested(250, "[a]"));
  // Here the 250 groups fit and the class is level 251, so the mark belongs to its "[", again at
  // offset 250.
  EXPECT_TRUE(deep_class.ends_with(std::string(250, ' ') + "^\n" + limit)) << deep_class;
  // The repetition of a group lifts everything inside it by one level.
  const std::string deep_repeat = Fault("(" + nested(249, "a") + ")*");
  // The pattern has 250 groups, which would fit without the final "*". Before that "*" stand 250
  // opening parentheses, one "a" and 250 closing ones, so it is at offset 501, and the mark goes
  // there rather than under a group.
  EXPECT_TRUE(deep_repeat.ends_with(std::string(501, ' ') + "^\n" + limit)) << deep_repeat;
}

// A pattern is searched for anywhere in the key unless it is anchored. Without flags, "$" holds
// only at the very end of the key, so a trailing line feed defeats "\.tmp$"; (?m) lets it hold
// before a line feed too. The "é" case shows that "." takes a whole character, not one of its two
// UTF-8 bytes.
TEST(Regex, MatchesAnywhereCaseSensitiveDotWithoutLineFeed) {
  struct Case {
    std::string pattern, key;
    bool matches;
  } cases[] = {
      {"", "", true},
      {"", "any/key", true},
      {"foo", "a/foo/b", true},
      {"^foo", "a/foo", false},
      {"\\.tmp$", "x.tmp", true},
      {"\\.tmp$", "x.tmp\n", false},
      {"(?m)\\.tmp$", "x.tmp\nmore", true},
      {"A", "a", false},
      {"(?i)A", "a", true},
      {"a.b", "a\nb", false},
      {"(?s)a.b", "a\nb", true},
      {"^.$", "é", true},
      {"(?<name>x)y", "xy", true},
  };
  for (const auto& c : cases) {
    auto compiled = Regex::Compile(c.pattern);
    // The result is dereferenced next, so a failed compilation has to end the test here. Fault
    // compiles the pattern again only when the assertion fails, to print the reason.
    ASSERT_TRUE(compiled.has_value()) << Fault(c.pattern);
    EXPECT_EQ(compiled->Matches(c.key), c.matches) << c.pattern << " on " << c.key;
  }
}

// RE2 by itself reads \d, \w and \s as ASCII; these cases require the Unicode sets and their exact
// complements. Nearly all patterns are anchored around a single class, so the key must belong to
// it as a whole character. Mixed negations are the easiest to get wrong: [^\W\d] means word
// characters other than decimal digits, so "é" matches, "٣" fails as a digit and "-" fails as a
// non-word character.
TEST(Regex, PerlClassesAreUnicode) {
  struct Case {
    std::string pattern, key;
    bool matches;
  } cases[] = {
      {"^\\d$", "٣", true},           // ARABIC-INDIC DIGIT THREE
      {"^\\d$", "²", false},          // a number, not a decimal digit
      {"^\\D$", "٣", false},
      {"^\\w+$", "café_Ⅻ", true},     // letters, a letter number, connector
      {"^\\w$", "Ⓐ", true},           // other alphabetic
      {"^\\w$", "\xcc\x81", true},   // a combining mark
      {"^\\w$", "-", false},
      {"^\\W$", "é", false},
      {"^\\W$", "€", true},
      {"^\\s$", "\xe2\x80\xa8", true},  // LINE SEPARATOR
      {"^\\s$", "\xc2\xa0", true},      // NO-BREAK SPACE
      {"^\\s$", "\xe2\x80\x8b", false}, // ZERO WIDTH SPACE is not white space
      {"^\\S$", "\xc2\xa0", false},
      // Inside brackets, also negated and mixed.
      {"^[\\d]$", "٣", true},
      {"^[^\\d]$", "٣", false},
      {"^[\\w-]+$", "é-ß", true},
      {"^[\\W]$", "é", false},
      {"^[\\W]$", "€", true},
      {"^[x\\W]$", "x", true},
      {"^[^\\W\\d]$", "é", true},
      {"^[^\\W\\d]$", "٣", false},
      {"^[^\\W\\d]$", "-", false},
      {"^[\\S]$", "\xe2\x80\xa8", false},
      {"^[^\\S]$", "\xe2\x80\xa8", true},
      {"^[\\S]$", "\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      // Escaped backslashes stay literal.
      {"^a\\\\d$", "a\\d", true},
      {"^a\\\\d$", "a1", false},
      {"^\\Q\\d\\E$", "\\d", true},
  };
  for (const auto& c : cases) {
    auto compiled = Regex::Compile(c.pattern);
    ASSERT_TRUE(compiled.has_value()) << Fault(c.pattern);
    EXPECT_EQ(compiled->Matches(c.key), c.matches) << c.pattern << " on " << c.key;
  }
}

// Runs each pattern over the whole list of keys, so a bracket that takes in too much fails just as
// one that takes in too little.
TEST(Regex, BracketsSelectTheKeysWritten) {
  // The keys include characters that only a misread range would catch. In ASCII order "!", "%",
  // "&", "-", "5", "[", "]" and "a" follow one another, so a dash wrongly read as a range operator
  // picks up some of those between its ends. The Greek letter tells ASCII classes from negated
  // ones, and "a&&b" serves the pattern outside brackets.
  const std::vector<std::string> keys = {"a", "b", "e", "z", "-", "]", "[", "&",
                                         "~", "!", "%", "5", "\u03b1", "a&&b"};
  struct Case {
    std::string pattern;
    // Every entry must also be in keys, because the expected list is built by filtering keys and
    // any other entry would drop out of it.
    std::vector<std::string> selected;
  } cases[] = {
      // Leading dashes are literals, not the start of a range ("-" to "a"
      // would hold "5", "[", "]" and "%").
      {"^[--a]$", {"a", "-"}},
      {"^[---]$", {"-"}},
      {"^[^-]$", {"a", "b", "e", "z", "]", "[", "&", "~", "!", "%", "5", "\u03b1"}},
      // After a leading "]", "-" is a literal, not a range from "]".
      {"^[]-a]$", {"a", "-", "]"}},
      {"^[]-]$", {"-", "]"}},
      {"^[a-]$", {"a", "-"}},
      {"^[a-b-e]$", {"a", "b", "e", "-"}},
      {"^[\\d-]$", {"-", "5"}},
      {"^[[:alpha:]-z]$", {"a", "b", "e", "z", "-"}},
      // Escaped operators and single "&", "~" are characters; so is a "["
      // that ends a range.
      {"^[\\&\\&]$", {"&"}},
      {"^[a\\-\\-b]$", {"a", "b", "-"}},
      {"^[\\~\\~]$", {"~"}},
      {"^[a&b~]$", {"a", "b", "&", "~"}},
      {"^[!-&&]$", {"&", "!", "%"}},
      {"^[!-[]$", {"-", "[", "&", "!", "%", "5"}},
      {"^[\\[a]$", {"a", "["}},
      // Outside brackets they are plain text.
      {"^a&&b$", {"a&&b"}},
      {"--|~~", {}},
  };
  for (const auto& c : cases) {
    auto compiled = Regex::Compile(c.pattern);
    ASSERT_TRUE(compiled.has_value()) << Fault(c.pattern);
    std::vector<std::string> selected;
    for (const auto& key : keys) {
      if (compiled->Matches(key)) selected.push_back(key);
    }
    // Rebuilds the expectation in the order of keys, the order in which selected was filled, so
    // the rows above may list their keys in any order.
    std::vector<std::string> expected;
    for (const auto& key : keys) {
      if (std::find(c.selected.begin(), c.selected.end(), key) != c.selected.end()) {
        expected.push_back(key);
      }
    }
    EXPECT_EQ(selected, expected) << c.pattern;
  }
}

// A fault is found by compiling beginnings of the pattern; one compilation
// per earlier place of the faulty text made a long pattern take seconds.
TEST(Regex, LocatingAFaultCompilesAFewBeginnings) {
  // The first fault is the "**" after 64000 "a" and one "b". The loop adds 21000 more places with
  // the same text, so finding the text alone does not tell which place is at fault.
  std::string pattern = std::string(64000, 'a') + "b**";
  for (int i = 0; i < 21000; ++i) pattern += "c**";
  const ScannedPattern scanned(pattern);
  int compilations = 0;
  // The callback counts how often Locate asks about a beginning of the pattern. Halving the
  // candidates works because a beginning that already contains the fault stays faulty however much
  // text follows.
  const auto fault = scanned.Locate("**", [&](std::string_view text) {
    ++compilations;
    return IsSoundBeginning(text);
  });
  // The fault is dereferenced below, so an empty result must stop the test.
  ASSERT_TRUE(fault.has_value());
  // Offsets count from zero and the end is exclusive: 64000 "a" and the "b" fill 0 to 64000, so
  // the two stars are 64001 and 64002. Any later "**" would be a wrong answer, though it is the
  // same text.
  EXPECT_EQ(fault->begin, 64001u);
  EXPECT_EQ(fault->end, 64003u);
  // 21001 lies between 2^14 = 16384 and 2^15 = 32768, so halving needs at most 15 steps, while
  // trying the places one by one could take thousands.
  EXPECT_LE(compilations, 15);  // log2 of the 21001 places

  // Repeats the search through Regex::Compile and the description, so the offset found above must
  // also arrive as the column of the marks.
  const std::string description = Fault(pattern);
  EXPECT_TRUE(description.ends_with(std::string(64001, ' ') + "^^\n" +
                                    "error: repetition operator applied directly to a repetition"));
}

// source() must return the pattern character for character, including the classes that match
// differently here than in RE2 alone and the (?<n>...) spelling of a named group.
TEST(Regex, KeepsTheSourceAsTyped) {
  EXPECT_EQ(Regex::Compile("^[\\W]\\d(?<n>x)$")->source(), "^[\\W]\\d(?<n>x)$");
}

}  // namespace
}  // namespace bucketcull::args
