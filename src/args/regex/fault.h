#ifndef BUCKETCULL_ARGS_REGEX_FAULT_H_
#define BUCKETCULL_ARGS_REGEX_FAULT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace bucketcull::args {

// A part of a pattern as typed, by byte offsets, and what is wrong with it.
struct PatternFault {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string words;
};

// A pattern whose compiled program would pass the memory limit.
struct ProgramTooLarge {};

// Why a pattern was not compiled.
using RegexError = std::variant<PatternFault, ProgramTooLarge>;

// The description shown after "Invalid value '...' for '--regex <REGEX>': ".
// For a fault, it spans lines: "regex parse error:", the pattern indented by
// four spaces, "^" marks under the faulty part (on the line where it
// starts; columns count characters, not bytes), and "error: " with the
// words.
std::string DescribeRegexError(std::string_view pattern, const RegexError& error);

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_REGEX_FAULT_H_
