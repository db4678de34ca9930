#ifndef BUCKETCULL_ARGS_REGEX_SCANNER_H_
#define BUCKETCULL_ARGS_REGEX_SCANNER_H_

// One pass over a --regex pattern as typed. It gives the text that RE2
// compiles (the Perl classes rewritten, "(?<name>" spelled "(?P<name>"),
// rejects what RE2 accepts but reads otherwise than the Unicode engine
// (octal and backreference escapes, "\C", look-around, word assertions,
// class set operations and nested classes) and what nests too deep, and
// keeps enough of the pattern's structure to point at the part of it that
// RE2 rejects.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/regex/fault.h"

namespace bucketcull::args {

// Groups, bracketed classes and repetitions may nest this many levels deep.
inline constexpr std::size_t kNestLimit = 250;

// The pattern as RE2 gets it, with the way back to the pattern as typed.
// Keeps a view of `pattern`, which must outlive it.
class ScannedPattern {
 public:
  explicit ScannedPattern(std::string_view pattern);

  // The text for RE2.
  const std::string& text() const { return text_; }
  // The leftmost fault that RE2 would not see, with its words.
  const std::optional<PatternFault>& own_fault() const { return own_fault_; }
  // Offsets in the pattern of the first group left open, the first ")"
  // without a group and the first class left open.
  std::optional<std::size_t> unclosed_group() const { return unclosed_group_; }
  std::optional<std::size_t> unopened_group() const { return unopened_group_; }
  std::optional<std::size_t> unclosed_class() const { return unclosed_class_; }

  // Where `arg`, a piece of text() that RE2 named, lies in the pattern
  // (without words); nothing when no place fits. RE2 stops at the first
  // token it cannot take, so that token is the last place where `arg`
  // starts a token and the text before it is a sound beginning of a pattern
  // (`sound_beginning`, which compiles it, says so). The places before the
  // fault are sound and those after it are not, so a binary search finds
  // it: about log2(places) compilations, not one per place. A fault inside
  // a translated token is put on the escape it came from.
  std::optional<PatternFault> Locate(
      std::string_view arg, const std::function<bool(std::string_view)>& sound_beginning) const;

 private:
  struct Group {
    std::size_t open = 0;
    std::size_t height = 0;  // the deepest nesting inside it
  };

  void Emit(std::string_view out, std::size_t begin, std::size_t end);
  void Copy(std::size_t begin, std::size_t end);
  void Report(std::size_t begin, std::size_t end, std::string words);

  std::size_t Depth() const { return groups_.size() - 1; }
  void Atom(std::size_t height);
  void Repeat(std::size_t begin, std::size_t end);

  std::size_t CharEnd(std::size_t i) const;
  std::size_t EscapeEnd(std::size_t i) const;
  std::optional<std::size_t> CountedRepeatEnd(std::size_t i) const;

  void Escape(std::size_t i, std::size_t end, bool in_class);
  std::size_t Class(std::size_t i);
  std::size_t ClassRange(std::size_t i);
  std::size_t ClassItem(std::size_t i);
  bool IsClassEscape(std::size_t i) const;
  std::size_t OpenGroup(std::size_t i);
  std::size_t Push(std::size_t i, std::size_t end);
  void CloseGroup(std::size_t i);
  void Scan();

  std::string_view pattern_;
  std::string text_;
  std::vector<bool> token_start_;          // per byte of text_
  std::vector<std::size_t> origin_begin_;  // per byte of text_: its token in pattern_
  std::vector<std::size_t> origin_end_;
  std::optional<PatternFault> own_fault_;
  std::optional<std::size_t> unclosed_group_;
  std::optional<std::size_t> unopened_group_;
  std::optional<std::size_t> unclosed_class_;
  std::vector<Group> groups_;
  std::optional<std::size_t> atom_height_;  // of the last atom, while it can be repeated
};

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_REGEX_SCANNER_H_
