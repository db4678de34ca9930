#ifndef BUCKETCULL_ARGS_REGEX_RE2_ERRORS_H_
#define BUCKETCULL_ARGS_REGEX_RE2_ERRORS_H_

// RE2's error texts are not ours: a fault that RE2 finds is described in
// our own words, from its error code and argument, and placed in the
// pattern as typed.

#include <cstddef>
#include <string_view>

#include "args/regex/fault.h"
#include "args/regex/scanner.h"

namespace re2 {
class RE2;
}

namespace bucketcull::args {

// The fault that rejected `program`, compiled from `scanned.text()` for
// `pattern`, in our words and where it is in `pattern`.
struct Re2Fault {
  PatternFault fault;
  // Where a left-to-right reader meets the fault, to order it against the
  // scanner's own fault: a fault RE2 finds only at the end (a group or class
  // left open) is met at the end.
  std::size_t met = 0;
};
Re2Fault DescribeRe2Fault(const re2::RE2& program, const ScannedPattern& scanned,
                          std::string_view pattern);

// True when RE2 takes `text` as the beginning of a pattern: it compiles, or
// fails only for a group or class still open, or for its size.
bool IsSoundBeginning(std::string_view text);

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_REGEX_RE2_ERRORS_H_
