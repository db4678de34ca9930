#ifndef BUCKETCULL_ARGS_REGEX_REGEX_H_
#define BUCKETCULL_ARGS_REGEX_REGEX_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "args/regex/fault.h"

namespace re2 {
class RE2;
}

namespace bucketcull::args {

// A compiled --regex: unanchored search, case-sensitive, "." not matching a
// line feed, "^"/"$" at the ends of the key, UTF-8. Keeps its source text.
//
// The syntax is RE2's, with \d, \w, \s (and \D, \W, \S) widened to their
// Unicode meanings and "(?<name>...)" taken as "(?P<name>...)". Rejected on
// top of what RE2 rejects: "\0" to "\9" (RE2 reads some as octal; here they
// are backreferences), "(?P=name)", look-around, "\C" (a single byte),
// and "\<", "\>" and "\b{start}" (word assertions RE2 would read as text).
// At most 250 levels of groups, classes and repetitions; a compiled program
// of at most 10 MiB as RE2 counts it.
//
// What still differs from a fully Unicode-aware engine:
//  - \b and \B see only ASCII letters, digits and "_" as word characters,
//    so "caf\b" matches "café" and "\bé" never matches at the start.
//  - Unicode properties, classes and case folding follow RE2's tables.
//  - A counted repetition may not exceed 1000, also when nested ones
//    multiply; a "{" that does not start one is a literal "{".
//  - Inside brackets, the set operations "&&", "--" and "~~" and nested
//    classes are rejected.
//  - Flags are i, m, s and U only ("x" and "u" are rejected); "\Q...\E"
//    quotes literal text.
class Regex {
 public:
  // Compiles `pattern`, or says why not (DescribeRegexError words it).
  [[nodiscard]] static std::expected<Regex, RegexError> Compile(std::string_view pattern);

  // True when the expression matches anywhere in `key`. Allocates nothing.
  bool Matches(std::string_view key) const;

  const std::string& source() const { return source_; }

 private:
  Regex(std::string source, std::shared_ptr<const re2::RE2> program)
      : source_(std::move(source)), program_(std::move(program)) {}

  std::string source_;
  std::shared_ptr<const re2::RE2> program_;
};

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_REGEX_REGEX_H_
