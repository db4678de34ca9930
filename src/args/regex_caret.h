#ifndef BUCKETCULL_ARGS_REGEX_CARET_H_
#define BUCKETCULL_ARGS_REGEX_CARET_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace bucketcull::args {

// A part of a pattern as typed, by byte offsets, and what is wrong with it.
struct PatternFault {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string words;
};

// The multi-line description of a rejected pattern: "regex parse error:",
// the pattern indented by four spaces, "^" marks under the faulty part (on
// the line where it starts; columns count characters, not bytes), and
// "error: " with the words.
std::string RenderPatternFault(std::string_view pattern, const PatternFault& fault);

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_REGEX_CARET_H_
