// The --regex expression on RE2. The pattern goes through the scanner
// (scanner.h), which rewrites the Perl classes into Unicode sets
// (classes.h) and finds our own faults; RE2 compiles the result; a
// rejection is described in our words (re2_errors.h) and shown under a
// caret line (fault.h).
#include "args/regex/regex.h"

#include <re2/re2.h>

#include "args/regex/fault.h"
#include "args/regex/program.h"
#include "args/regex/re2_errors.h"
#include "args/regex/scanner.h"

namespace bucketcull::args {

std::expected<Regex, RegexError> Regex::Compile(std::string_view pattern) {
  const ScannedPattern scanned(pattern);
  auto program = std::make_shared<const RE2>(scanned.text(), ProgramOptions());
  const auto& own = scanned.own_fault();
  if (program->ok()) {
    if (own) return std::unexpected(*own);
    return Regex(std::string(pattern), std::move(program));
  }
  if (program->error_code() == RE2::ErrorPatternTooLarge) {
    if (own) return std::unexpected(*own);
    return std::unexpected(ProgramTooLarge{});
  }
  auto [fault, met] = DescribeRe2Fault(*program, scanned, pattern);
  // The fault a reader meets first; our own also when RE2's runs into it,
  // as when RE2 reads the "--" of "[a--b]" as the end of a range.
  if (own && (own->begin <= met || own->begin < fault.end)) fault = *own;
  return std::unexpected(std::move(fault));
}

bool Regex::Matches(std::string_view key) const {
  return program_->Match(re2::StringPiece(key.data(), key.size()), 0, key.size(),
                         RE2::UNANCHORED, nullptr, 0);
}

}  // namespace bucketcull::args
