#include "args/regex/scanner.h"

#include <algorithm>
#include <cctype>

#include "args/regex/classes.h"
#include "common/text.h"

namespace bucketcull::args {
namespace {

// The words for a set operation at the start of `text`, or nothing.
std::string_view SetOperationWords(std::string_view text) {
  if (text.starts_with("&&")) return "character class intersection (&&) is not supported";
  if (text.starts_with("--")) return "character class difference (--) is not supported";
  if (text.starts_with("~~")) return "character class symmetric difference (~~) is not supported";
  return {};
}

std::string NestingWords() {
  return "exceeds the nesting limit of " + std::to_string(kNestLimit) +
         " groups, classes and repetitions";
}

}  // namespace

ScannedPattern::ScannedPattern(std::string_view pattern) : pattern_(pattern) { Scan(); }

std::optional<PatternFault> ScannedPattern::Locate(
    std::string_view arg, const std::function<bool(std::string_view)>& sound_beginning) const {
  if (arg.empty()) return std::nullopt;
  std::vector<std::size_t> places, inside;  // inside: within a translated token
  for (std::size_t at = text_.find(arg); at != std::string::npos; at = text_.find(arg, at + 1)) {
    (token_start_[at] ? places : inside).push_back(at);
  }
  if (places.empty()) places = std::move(inside);
  // places[0, sound) have sound beginnings, places[unsound, end) do not.
  std::size_t sound = 0, unsound = places.size();
  while (sound < unsound) {
    const std::size_t middle = sound + (unsound - sound) / 2;
    if (sound_beginning(std::string_view(text_).substr(0, places[middle]))) {
      sound = middle + 1;
    } else {
      unsound = middle;
    }
  }
  if (sound == 0) return std::nullopt;
  const std::size_t at = places[sound - 1];
  return PatternFault{origin_begin_[at], origin_end_[at + arg.size() - 1], {}};
}

void ScannedPattern::Emit(std::string_view out, std::size_t begin, std::size_t end) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    token_start_.push_back(i == 0);
    origin_begin_.push_back(begin);
    origin_end_.push_back(end);
  }
  text_ += out;
}

// Copies the pattern unchanged: each byte maps back to itself.
void ScannedPattern::Copy(std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    token_start_.push_back(i == begin);
    origin_begin_.push_back(i);
    origin_end_.push_back(i + 1);
  }
  text_ += pattern_.substr(begin, end - begin);
}

void ScannedPattern::Report(std::size_t begin, std::size_t end, std::string words) {
  if (!own_fault_) own_fault_ = PatternFault{begin, end, std::move(words)};
}

// Nesting: each group, bracketed class and repetition is one level.
void ScannedPattern::Atom(std::size_t height) {
  atom_height_ = height;
  groups_.back().height = std::max(groups_.back().height, height);
}

void ScannedPattern::Repeat(std::size_t begin, std::size_t end) {
  if (!atom_height_) return;  // RE2 rejects it
  ++*atom_height_;
  groups_.back().height = std::max(groups_.back().height, *atom_height_);
  if (Depth() + *atom_height_ > kNestLimit) Report(begin, end, NestingWords());
}

std::size_t ScannedPattern::CharEnd(std::size_t i) const {
  return std::min(pattern_.size(), i + Utf8Length(static_cast<unsigned char>(pattern_[i])));
}

// The end of the escape that starts at `i`, as RE2 reads it.
std::size_t ScannedPattern::EscapeEnd(std::size_t i) const {
  const std::size_t n = pattern_.size();
  if (i + 1 >= n) return n;
  const char c = pattern_[i + 1];
  const auto through_brace = [&](std::size_t from) {
    const std::size_t close = pattern_.find('}', from);
    return close == std::string_view::npos ? n : close + 1;
  };
  if (c == 'x') {
    if (i + 2 < n && pattern_[i + 2] == '{') return through_brace(i + 3);
    return std::min(n, i + 4);
  }
  if (c == 'p' || c == 'P') {
    if (i + 2 >= n) return n;
    if (pattern_[i + 2] == '{') return through_brace(i + 3);
    return CharEnd(i + 2);
  }
  return CharEnd(i + 1);
}

// The end of a counted repetition "{n}", "{n,}" or "{n,m}" at `i`, or
// nothing when RE2 takes the brace as a literal.
std::optional<std::size_t> ScannedPattern::CountedRepeatEnd(std::size_t i) const {
  std::size_t j = i + 1;
  const auto digits = [&] {
    const std::size_t from = j;
    while (j < pattern_.size() && pattern_[j] >= '0' && pattern_[j] <= '9') ++j;
    return j > from;
  };
  if (!digits()) return std::nullopt;
  if (j < pattern_.size() && pattern_[j] == ',') {
    ++j;
    digits();
  }
  if (j < pattern_.size() && pattern_[j] == '}') return j + 1;
  return std::nullopt;
}

// Checks and translates one escape; `in_class` picks the form of the sets.
void ScannedPattern::Escape(std::size_t i, std::size_t end, bool in_class) {
  const char c = i + 1 < pattern_.size() ? pattern_[i + 1] : '\0';
  if (const auto unicode = UnicodePerlClass(c, in_class)) {
    Emit(*unicode, i, end);
    return;
  }
  if (c == 'C') {
    // Matches a single byte, which can split a character.
    Report(i, end, "invalid escape sequence");
  } else if (c >= '0' && c <= '9') {
    Report(i, end, "backreferences are not supported");
  } else if (c == '<' || c == '>') {
    // Start and end of a word in the Unicode engine, never the character.
    Report(i, end, "word start and end assertions (\\< and \\>) are not supported");
  } else if (c == 'b' && end + 1 < pattern_.size() && pattern_[end] == '{' &&
             std::isalpha(static_cast<unsigned char>(pattern_[end + 1]))) {
    // "\b{start}" and the like; RE2 would read a boundary and the text.
    const std::size_t close = pattern_.find('}', end);
    Report(i, close == std::string_view::npos ? end + 1 : close + 1,
           "special word boundaries (\\b{...}) are not supported");
  }
  Copy(i, end);
}

// A bracketed class from `i` (at "["); returns its end.
//
// Brackets are read as the Unicode engine reads them where RE2 reads them
// otherwise: a "-" that does not join a range is a literal (RE2 would make a
// range of "[--a]" and "[]-a]"), and a Perl or Unicode class cannot be a
// range's bound. Nested classes and the set operations "&&", "--" and "~~"
// have no RE2 form short of listing code points, so they are rejected.
std::size_t ScannedPattern::Class(std::size_t i) {
  const std::size_t n = pattern_.size();
  if (Depth() + 1 > kNestLimit) Report(i, i + 1, NestingWords());
  std::size_t j = i + 1;
  if (j < n && pattern_[j] == '^') ++j;
  Copy(i, j);
  const std::size_t items_begin = j;
  while (j < n && pattern_[j] == '-') {
    Emit("\\-", j, j + 1);
    ++j;
  }
  if (j == items_begin && j < n && pattern_[j] == ']') {  // a leading "]" is literal
    Copy(j, j + 1);
    ++j;
  }
  while (j < n && pattern_[j] != ']') {
    const std::string_view rest = pattern_.substr(j);
    std::size_t end;
    if (rest.starts_with("[:") && (end = pattern_.find(":]", j + 2)) != std::string_view::npos) {
      Copy(j, end + 2);
      j = end + 2;
    } else if (rest.starts_with("[")) {
      Report(j, j + 1, "nested character classes are not supported");
      Copy(j, j + 1);
      ++j;
    } else if (const std::string_view words = SetOperationWords(rest); !words.empty()) {
      Report(j, j + 2, std::string(words));
      Copy(j, j + 2);
      j += 2;
    } else if (pattern_[j] == '-') {
      Emit("\\-", j, j + 1);
      ++j;
    } else {
      j = ClassRange(j);
    }
  }
  if (j == n) {
    if (!unclosed_class_) unclosed_class_ = i;
    return n;
  }
  Copy(j, j + 1);
  Atom(1);
  return j + 1;
}

// A class item from `i`, or a range of two when "-" and a second item
// follow (a "-" before "]" or "-" joins nothing); returns its end.
std::size_t ScannedPattern::ClassRange(std::size_t i) {
  const std::size_t n = pattern_.size();
  const std::size_t lo_end = ClassItem(i);
  if (lo_end + 1 >= n || pattern_[lo_end] != '-' || pattern_[lo_end + 1] == ']' ||
      pattern_[lo_end + 1] == '-') {
    return lo_end;
  }
  Copy(lo_end, lo_end + 1);
  const std::size_t hi_end = ClassItem(lo_end + 1);
  if (IsClassEscape(i)) {
    Report(i, hi_end, "invalid character class range");
  } else if (IsClassEscape(lo_end + 1)) {
    Report(lo_end + 1, hi_end, "invalid character class range");
  }
  return hi_end;
}

std::size_t ScannedPattern::ClassItem(std::size_t i) {
  if (pattern_[i] == '\\') {
    const std::size_t end = EscapeEnd(i);
    Escape(i, end, true);
    return end;
  }
  const std::size_t end = CharEnd(i);
  Copy(i, end);
  return end;
}

// True when an escape that stands for a set of characters starts at `i`.
bool ScannedPattern::IsClassEscape(std::size_t i) const {
  return i + 1 < pattern_.size() && pattern_[i] == '\\' &&
         std::string_view("dDwWsSpP").find(pattern_[i + 1]) != std::string_view::npos;
}

// A group's head from `i` (at "("); returns its end.
std::size_t ScannedPattern::OpenGroup(std::size_t i) {
  const std::string_view rest = pattern_.substr(i);
  std::size_t end = i + 1;
  if (rest.starts_with("(?")) {
    if (rest.starts_with("(?=") || rest.starts_with("(?!")) {
      Report(i, i + 3, "look-around, including look-ahead and look-behind, is not supported");
    } else if (rest.starts_with("(?<=") || rest.starts_with("(?<!")) {
      Report(i, i + 4, "look-around, including look-ahead and look-behind, is not supported");
    } else if (rest.starts_with("(?P=")) {
      const std::size_t close = pattern_.find(')', i);
      Report(i, close == std::string_view::npos ? i + 4 : close + 1,
             "backreferences are not supported");
    } else if (rest.starts_with("(?<")) {
      // RE2 knows only the (?P<name>...) spelling of a named group.
      Emit("(?P<", i, i + 3);
      const std::size_t close = pattern_.find('>', i);
      end = close == std::string_view::npos ? pattern_.size() : close + 1;
      Copy(i + 3, end);
      return Push(i, end);
    } else if (rest.starts_with("(?P<")) {
      const std::size_t close = pattern_.find('>', i);
      end = close == std::string_view::npos ? pattern_.size() : close + 1;
    } else {
      end = i + 2;
      while (end < pattern_.size() && (std::isalpha(static_cast<unsigned char>(pattern_[end])) ||
                                       pattern_[end] == '-')) {
        ++end;
      }
      if (end < pattern_.size() && pattern_[end] == ')') {
        Copy(i, end + 1);  // only sets flags: no group
        atom_height_.reset();
        return end + 1;
      }
      if (end < pattern_.size() && pattern_[end] == ':') ++end;
    }
  }
  Copy(i, end);
  return Push(i, end);
}

std::size_t ScannedPattern::Push(std::size_t i, std::size_t end) {
  groups_.push_back(Group{i, 0});
  atom_height_.reset();
  if (Depth() > kNestLimit) Report(i, i + 1, NestingWords());
  return end;
}

void ScannedPattern::CloseGroup(std::size_t i) {
  Copy(i, i + 1);
  if (Depth() == 0) {
    if (!unopened_group_) unopened_group_ = i;
    atom_height_.reset();
    return;
  }
  const Group group = groups_.back();
  groups_.pop_back();
  Atom(group.height + 1);
}

void ScannedPattern::Scan() {
  groups_.push_back(Group{});  // the whole pattern
  const std::size_t n = pattern_.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = pattern_[i];
    std::size_t end = i + 1;
    if (c == '\\' && pattern_.substr(i, 2) == "\\Q") {
      // Literal text up to "\E".
      const std::size_t close = pattern_.find("\\E", i + 2);
      end = close == std::string_view::npos ? n : close + 2;
      Copy(i, end);
      Atom(0);
    } else if (c == '\\') {
      end = EscapeEnd(i);
      Escape(i, end, false);
      Atom(0);
    } else if (c == '[') {
      end = Class(i);
    } else if (c == '(') {
      end = OpenGroup(i);
    } else if (c == ')') {
      CloseGroup(i);
    } else if (c == '*' || c == '+' || c == '?' ||
               (c == '{' && CountedRepeatEnd(i))) {
      if (c == '{') end = *CountedRepeatEnd(i);
      if (end < n && pattern_[end] == '?') ++end;  // non-greedy
      Copy(i, end);
      Repeat(i, end);
    } else if (c == '|') {
      Copy(i, end);
      atom_height_.reset();
    } else {
      end = CharEnd(i);
      Copy(i, end);
      Atom(0);
    }
    i = end;
  }
  if (Depth() > 0) unclosed_group_ = groups_.back().open;
  token_start_.push_back(false);
  origin_begin_.push_back(n);
  origin_end_.push_back(n);
}

}  // namespace bucketcull::args
