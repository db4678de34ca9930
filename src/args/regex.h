#ifndef BUCKETCULL_ARGS_REGEX_H_
#define BUCKETCULL_ARGS_REGEX_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace bucketcull::args {

// A compiled --regex: unanchored search, case-sensitive, "." not matching a
// line feed, "^"/"$" at the ends of the key, UTF-8. Keeps its source text.
class Regex {
 public:
  // Compiles `pattern`; on failure gives the description shown after
  // "Invalid value '...' for '--regex <REGEX>': ".
  static std::expected<Regex, std::string> Compile(std::string_view pattern);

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

#endif  // BUCKETCULL_ARGS_REGEX_H_
