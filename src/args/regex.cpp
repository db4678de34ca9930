// Placeholder until the regex module lands.
#include "args/regex.h"

#include <re2/re2.h>

namespace bucketcull::args {

std::expected<Regex, std::string> Regex::Compile(std::string_view pattern) {
  RE2::Options options(RE2::Quiet);
  auto program = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!program->ok()) return std::unexpected(program->error());
  return Regex(std::string(pattern), std::move(program));
}

bool Regex::Matches(std::string_view key) const {
  return re2::RE2::PartialMatch(re2::StringPiece(key.data(), key.size()), *program_);
}

}  // namespace bucketcull::args
