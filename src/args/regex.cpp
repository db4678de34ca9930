// The --regex expression on RE2.
//
// RE2's \d, \w, \s and their negations are ASCII-only, while keys are Unicode
// text, so a first pass rewrites them into Unicode sets before RE2 sees the
// pattern (outside and inside brackets):
//   \d  \p{Nd}                 \D  \P{Nd}
//   \w  Alphabetic, marks, decimal digits, connector punctuation and the two
//       join controls (the Unicode definition of a word character)
//   \s  the White_Space property
// \W and \S inside brackets become explicit ranges, computed once from the
// same sets by RE2 itself, so [\W] and \W agree code point for code point.
// What still differs from a fully Unicode-aware engine is written in
// regex.h.
//
// The same pass checks what RE2 accepts but our syntax does not (octal and
// backreference escapes, \C, look-around) and the nesting limit, and keeps
// enough of the pattern's structure to point at the offending part of a
// pattern that RE2 rejects.
#include "args/regex.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace bucketcull::args {
namespace {

constexpr std::int64_t kProgramLimit = 10485760;
// RE2 gives two thirds of max_mem to the compiled program.
constexpr std::int64_t kMaxMem = kProgramLimit / 2 * 3;
constexpr std::size_t kNestLimit = 250;
constexpr int kMaxRepeat = 1000;  // RE2's own bound on a counted repetition

// Alphabetic is letters, letter numbers and Other_Alphabetic; the marks among
// the latter are in \p{M} already, the rest are the circled and squared
// letters listed here (Unicode 14).
constexpr std::string_view kWordItems =
    "\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\p{Nl}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}"
    "\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}";

RE2::Options CompileOptions() {
  RE2::Options options(RE2::Quiet);
  options.set_max_mem(kMaxMem);
  return options;
}

std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t DecodeUtf8(const char* p) {
  const auto b = [p](int i) { return static_cast<char32_t>(static_cast<unsigned char>(p[i])); };
  switch (Utf8Length(static_cast<unsigned char>(p[0]))) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

void AppendCodePoint(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[c % 16]);
    c /= 16;
  } while (c != 0);
  out += "\\x{" + digits + "}";
}

// The code points outside the class `items`, as class items. Runs RE2 over
// every scalar value once; only patterns with \W or \S inside brackets pay
// for it, once per process.
std::string ComplementItems(std::string_view items) {
  std::string all;
  all.reserve(4 * 0x110000);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) AppendUtf8(all, c);
  }
  const RE2 run("[^" + std::string(items) + "]+", CompileOptions());
  const re2::StringPiece input(all);
  re2::StringPiece found;
  std::string out;
  for (std::size_t from = 0;
       run.Match(input, from, input.size(), RE2::UNANCHORED, &found, 1);
       from = found.data() + found.size() - input.data()) {
    const char* last = found.data() + found.size() - 1;
    while ((static_cast<unsigned char>(*last) & 0xC0) == 0x80) --last;
    const char32_t first_cp = DecodeUtf8(found.data());
    const char32_t last_cp = DecodeUtf8(last);
    AppendCodePoint(out, first_cp);
    if (last_cp != first_cp) {
      out += '-';
      AppendCodePoint(out, last_cp);
    }
  }
  return out;
}

const std::string& NonWordItems() {
  static const std::string items = ComplementItems(kWordItems);
  return items;
}

const std::string& NonSpaceItems() {
  static const std::string items = ComplementItems(kSpaceItems);
  return items;
}

// A part of the pattern, by byte offsets, and what is wrong with it.
struct Fault {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string words;
};

// The pattern as RE2 gets it, with the way back to the pattern as typed.
class Translation {
 public:
  explicit Translation(std::string_view pattern) : pattern_(pattern) { Scan(); }

  const std::string& text() const { return text_; }
  const std::optional<Fault>& own_fault() const { return own_fault_; }
  std::optional<std::size_t> unclosed_group() const { return unclosed_group_; }
  std::optional<std::size_t> unopened_group() const { return unopened_group_; }
  std::optional<std::size_t> unclosed_class() const { return unclosed_class_; }

  // Where `arg`, a piece of text() that RE2 named, lies in the pattern.
  // RE2 stops at the first token it cannot take, so that token is the last
  // place where `arg` starts a token and the text before it is a sound
  // beginning of a pattern (at worst with groups or a class still open). A
  // fault inside a translated class is put on the escape it came from.
  std::optional<Fault> Locate(std::string_view arg) const {
    if (arg.empty()) return std::nullopt;
    std::vector<std::size_t> places, inside;  // inside: within a translated token
    for (std::size_t at = text_.find(arg); at != std::string::npos; at = text_.find(arg, at + 1)) {
      (token_start_[at] ? places : inside).push_back(at);
    }
    if (places.empty()) places = std::move(inside);
    for (auto at = places.rbegin(); at != places.rend(); ++at) {
      const RE2 before(re2::StringPiece(text_.data(), *at), CompileOptions());
      switch (before.error_code()) {
        case RE2::NoError:
        case RE2::ErrorMissingParen:
        case RE2::ErrorMissingBracket:
        case RE2::ErrorPatternTooLarge:
          return Fault{origin_begin_[*at], origin_end_[*at + arg.size() - 1], {}};
        default:
          break;
      }
    }
    return std::nullopt;
  }

 private:
  struct Group {
    std::size_t open = 0;
    std::size_t height = 0;  // the deepest nesting inside it
  };

  void Emit(std::string_view out, std::size_t begin, std::size_t end) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      token_start_.push_back(i == 0);
      origin_begin_.push_back(begin);
      origin_end_.push_back(end);
    }
    text_ += out;
  }
  // Copies the pattern unchanged: each byte maps back to itself.
  void Copy(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      token_start_.push_back(i == begin);
      origin_begin_.push_back(i);
      origin_end_.push_back(i + 1);
    }
    text_ += pattern_.substr(begin, end - begin);
  }

  void Report(std::size_t begin, std::size_t end, std::string words) {
    if (!own_fault_) own_fault_ = Fault{begin, end, std::move(words)};
  }

  // Nesting: each group, bracketed class and repetition is one level.
  std::size_t Depth() const { return groups_.size() - 1; }
  void Atom(std::size_t height) {
    atom_height_ = height;
    groups_.back().height = std::max(groups_.back().height, height);
  }
  void Repeat(std::size_t begin, std::size_t end) {
    if (!atom_height_) return;  // RE2 rejects it
    ++*atom_height_;
    groups_.back().height = std::max(groups_.back().height, *atom_height_);
    if (Depth() + *atom_height_ > kNestLimit) Report(begin, end, NestingWords());
  }
  static std::string NestingWords() {
    return "exceeds the nesting limit of " + std::to_string(kNestLimit) +
           " groups, classes and repetitions";
  }

  std::size_t CharEnd(std::size_t i) const {
    return std::min(pattern_.size(), i + Utf8Length(static_cast<unsigned char>(pattern_[i])));
  }

  // The end of the escape that starts at `i`, as RE2 reads it.
  std::size_t EscapeEnd(std::size_t i) const {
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
  std::optional<std::size_t> CountedRepeatEnd(std::size_t i) const {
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
  void Escape(std::size_t i, std::size_t end, bool in_class) {
    const char c = i + 1 < pattern_.size() ? pattern_[i + 1] : '\0';
    const auto set = [&](std::string_view items, bool negated, const std::string& complement) {
      if (!in_class) {
        Emit(std::string(negated ? "[^" : "[") + std::string(items) + "]", i, end);
      } else {
        Emit(negated ? std::string_view(complement) : items, i, end);
      }
    };
    switch (c) {
      case 'd': Emit("\\p{Nd}", i, end); return;
      case 'D': Emit("\\P{Nd}", i, end); return;
      case 'w': set(kWordItems, false, {}); return;
      case 's': set(kSpaceItems, false, {}); return;
      case 'W': set(kWordItems, true, in_class ? NonWordItems() : std::string()); return;
      case 'S': set(kSpaceItems, true, in_class ? NonSpaceItems() : std::string()); return;
      case 'C':
        // Matches a single byte, which can split a character.
        Report(i, end, "invalid escape sequence");
        break;
      default:
        if (c >= '0' && c <= '9') Report(i, end, "backreferences are not supported");
        break;
    }
    Copy(i, end);
  }

  // A bracketed class from `i` (at "["); returns its end.
  std::size_t Class(std::size_t i) {
    const std::size_t n = pattern_.size();
    if (Depth() + 1 > kNestLimit) Report(i, i + 1, NestingWords());
    std::size_t j = i + 1;
    if (j < n && pattern_[j] == '^') ++j;
    if (j < n && pattern_[j] == ']') ++j;  // a leading "]" is literal
    Copy(i, j);
    while (j < n && pattern_[j] != ']') {
      std::size_t end;
      if (pattern_.substr(j, 2) == "[:" &&
          (end = pattern_.find(":]", j + 2)) != std::string_view::npos) {
        Copy(j, end + 2);
        j = end + 2;
      } else if (pattern_[j] == '\\') {
        end = EscapeEnd(j);
        Escape(j, end, true);
        j = end;
      } else {
        end = CharEnd(j);
        Copy(j, end);
        j = end;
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

  // A group's head from `i` (at "("); returns its end.
  std::size_t OpenGroup(std::size_t i) {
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
  std::size_t Push(std::size_t i, std::size_t end) {
    groups_.push_back(Group{i, 0});
    atom_height_.reset();
    if (Depth() > kNestLimit) Report(i, i + 1, NestingWords());
    return end;
  }

  void CloseGroup(std::size_t i) {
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

  void Scan() {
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

  std::string_view pattern_;
  std::string text_;
  std::vector<bool> token_start_;       // per byte of text_
  std::vector<std::size_t> origin_begin_;  // per byte of text_: its token in pattern_
  std::vector<std::size_t> origin_end_;
  std::optional<Fault> own_fault_;
  std::optional<std::size_t> unclosed_group_;
  std::optional<std::size_t> unopened_group_;
  std::optional<std::size_t> unclosed_class_;
  std::vector<Group> groups_;
  std::optional<std::size_t> atom_height_;  // of the last atom, while it can be repeated
};

// "{n}", "{n,}" or "{n,m}" as its two bounds (-1 for none).
std::pair<long, long> RepeatBounds(std::string_view arg) {
  long min = -1, max = -1;
  std::size_t i = 1;
  const auto number = [&] {
    long value = -1;
    for (; i < arg.size() && arg[i] >= '0' && arg[i] <= '9'; ++i) {
      value = std::min(100000L, std::max(value, 0L) * 10 + (arg[i] - '0'));
    }
    return value;
  };
  min = number();
  if (i < arg.size() && arg[i] == ',') {
    ++i;
    max = number();
  } else {
    max = min;
  }
  return {min, max};
}

// Our words for the fault RE2 found, and where it is in the pattern. The
// second member is where a left-to-right reader meets the fault, to order it
// against the faults the translation found.
std::pair<Fault, std::size_t> DescribeRe2Fault(const RE2& re, const Translation& t,
                                               std::string_view pattern) {
  const std::string& arg = re.error_arg();
  const std::size_t n = pattern.size();
  const auto at = [](std::size_t pos) { return Fault{pos, pos + 1, {}}; };
  Fault fault{0, n, {}};
  std::size_t met = n;
  switch (re.error_code()) {
    case RE2::ErrorMissingParen:
      fault = at(t.unclosed_group().value_or(0));
      fault.words = "unclosed group";
      return {fault, n};
    case RE2::ErrorMissingBracket:
      fault = at(t.unclosed_class().value_or(0));
      fault.words = "unclosed character class";
      return {fault, n};
    case RE2::ErrorUnexpectedParen:
      fault = at(t.unopened_group().value_or(0));
      fault.words = "unopened group";
      return {fault, fault.begin};
    case RE2::ErrorTrailingBackslash:
      fault = at(n == 0 ? 0 : n - 1);
      fault.words = "incomplete escape sequence at the end of the pattern";
      return {fault, fault.begin};
    default:
      break;
  }
  std::string words;
  switch (re.error_code()) {
    case RE2::ErrorBadEscape:
      words = "invalid escape sequence";
      break;
    case RE2::ErrorBadCharClass:
      words = "invalid character class";
      break;
    case RE2::ErrorBadCharRange:
      if (arg.starts_with("[:")) {
        words = "unknown POSIX character class";
      } else if (arg.starts_with("\\p") || arg.starts_with("\\P")) {
        words = "unknown Unicode character class";
      } else {
        words = "invalid character class range";
      }
      break;
    case RE2::ErrorRepeatArgument:
      words = "repetition operator missing expression";
      break;
    case RE2::ErrorRepeatSize: {
      const auto [min, max] = RepeatBounds(arg);
      if (max >= 0 && max < min) {
        words = "invalid repetition count range: the minimum exceeds the maximum";
      } else if (min > kMaxRepeat || max > kMaxRepeat) {
        words = "repetition count exceeds the limit of " + std::to_string(kMaxRepeat);
      } else {
        words = "nested repetition counts exceed the limit of " + std::to_string(kMaxRepeat);
      }
      break;
    }
    case RE2::ErrorRepeatOp:
      words = "repetition operator applied directly to a repetition";
      break;
    case RE2::ErrorBadPerlOp:
      words = "unrecognized flag";  // refined once located
      break;
    case RE2::ErrorBadNamedCapture:
      if (!arg.ends_with(">")) {
        words = "unclosed capture group name";
      } else if (arg.ends_with("<>")) {
        words = "empty capture group name";
      } else {
        words = "invalid capture group name";
      }
      break;
    case RE2::ErrorBadUTF8:
      words = "invalid UTF-8";
      break;
    default:
      words = re.error();
      break;
  }
  if (auto located = t.Locate(arg)) {
    fault = *located;
    met = fault.begin;
  }
  // A Perl class cannot end a range; RE2 complains about its translation.
  const std::string_view typed = pattern.substr(fault.begin, fault.end - fault.begin);
  if (re.error_code() == RE2::ErrorBadEscape && typed.size() == 2 &&
      std::string_view("dDwWsS").find(typed[1]) != std::string_view::npos) {
    words = "invalid character class range";
  }
  if (re.error_code() == RE2::ErrorBadPerlOp) {
    const char last = arg.empty() ? '\0' : arg.back();
    if (arg.starts_with("(?P")) {
      words = "invalid named capture group";
    } else if (std::isalpha(static_cast<unsigned char>(last)) &&
               std::string_view("imsU").find(last) == std::string_view::npos) {
      words = "unrecognized flag";
    } else if (arg.find("--") != std::string::npos) {
      words = "repeated flag negation";
    } else if (arg.ends_with("-)")) {
      words = "flag negation without a flag";
    } else if (fault.end == n) {
      words = "unclosed group";
    }
  }
  fault.words = std::move(words);
  return {fault, met};
}

std::size_t CodePoints(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The multi-line description of a rejected pattern: the pattern, "^" marks
// under the offending part (on the line where it starts), and the words.
std::string RenderParseError(std::string_view pattern, const Fault& fault) {
  std::string out = "regex parse error:\n";
  std::size_t line_begin = 0;
  bool marked = false;
  while (true) {
    std::size_t line_end = pattern.find('\n', line_begin);
    if (line_end == std::string_view::npos) line_end = pattern.size();
    out += "    ";
    out += pattern.substr(line_begin, line_end - line_begin);
    out += '\n';
    if (!marked && fault.begin <= line_end) {
      marked = true;
      const std::size_t marked_end = std::min(fault.end, line_end);
      out += "    ";
      out.append(CodePoints(pattern.substr(line_begin, fault.begin - line_begin)), ' ');
      out.append(std::max<std::size_t>(
                     1, CodePoints(pattern.substr(fault.begin, marked_end - fault.begin))),
                 '^');
      out += '\n';
    }
    if (line_end == pattern.size()) break;
    line_begin = line_end + 1;
  }
  out += "error: ";
  out += fault.words;
  return out;
}

}  // namespace

std::expected<Regex, std::string> Regex::Compile(std::string_view pattern) {
  const Translation translation(pattern);
  auto program = std::make_shared<const RE2>(translation.text(), CompileOptions());
  if (program->ok()) {
    if (const auto& own = translation.own_fault()) {
      return std::unexpected(RenderParseError(pattern, *own));
    }
    return Regex(std::string(pattern), std::move(program));
  }
  const auto& own = translation.own_fault();
  if (program->error_code() == RE2::ErrorPatternTooLarge) {
    if (own) return std::unexpected(RenderParseError(pattern, *own));
    return std::unexpected("Compiled regex exceeds size limit of " +
                           std::to_string(kProgramLimit) + " bytes.");
  }
  auto [fault, met] = DescribeRe2Fault(*program, translation, pattern);
  if (own && own->begin <= met) fault = *own;
  return std::unexpected(RenderParseError(pattern, fault));
}

bool Regex::Matches(std::string_view key) const {
  return program_->Match(re2::StringPiece(key.data(), key.size()), 0, key.size(),
                         RE2::UNANCHORED, nullptr, 0);
}

}  // namespace bucketcull::args
