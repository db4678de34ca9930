#ifndef BUCKETCULL_ARGS_REGEX_CLASSES_H_
#define BUCKETCULL_ARGS_REGEX_CLASSES_H_

// RE2's \d, \w, \s and their negations are ASCII-only, while keys are
// Unicode text, so they are rewritten into Unicode sets before RE2 sees the
// pattern (outside and inside brackets):
//   \d  \p{Nd}                 \D  \P{Nd}
//   \w  Alphabetic, marks, decimal digits, connector punctuation and the two
//       join controls (the Unicode definition of a word character)
//   \s  the White_Space property
// \W and \S inside brackets become explicit ranges, computed once from the
// same sets by RE2 itself, so [\W] and \W agree code point for code point.

#include <optional>
#include <string>

namespace bucketcull::args {

// What RE2 gets in place of the escape "\" `letter` when `letter` is one of
// d, D, w, W, s, S: a class of its own outside brackets, class items inside
// them (`in_class`). Nothing for any other letter.
std::optional<std::string> UnicodePerlClass(char letter, bool in_class);

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_REGEX_CLASSES_H_
