/*
 * Reads XML as a pull parser over one mutable, NUL-terminated buffer, checking it as it goes.
 * OpenRoot enters the root, then NextChild, ReadText and Skip consume from the innermost open
 * element, and Finish checks what follows the root. They share the read position p_, the stack
 * open_ of elements not yet closed and the stack bindings_ of namespace prefixes, which grow with
 * start tags and shrink as elements close. The first failure is kept and makes later reads return
 * false, so a loop that ends on a false NextChild has to look at failed().
 */
#include "s3/xml_reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text.h"

namespace bucketcull::s3 {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Namespace numbers: an attribute's expanded name is its namespace's number
// and its local name. Declarations are names of their own kind.
constexpr std::uint32_t kNoNamespace = 0;
constexpr std::uint32_t kDeclarationNamespace = 1;
constexpr std::uint32_t kXmlPrefixNamespace = 2;
constexpr std::uint32_t kFirstNamespace = 3;  // then in order of first declaration
constexpr std::uint32_t kUnbound = UINT32_MAX;

// Bits of one table byte, so a character can be in several classes: 'a' gets 1+2+8+16+32 = 59, a
// space 4+8+16+32 = 60.
enum : std::uint8_t {
  kNameStart = 1,      // A-Z a-z _
  kNameChar = 2,       // name start, digits, '.', '-'
  kSpace = 4,          // the four white space characters of XML
  kPlainText = 8,      // text that needs no attention: tab, LF, CR, printable ASCII but < & ]
  kPlainCdata = 16,    // as kPlainText, '<' and '&' included
  kPlainComment = 32,  // tab, LF, CR, printable ASCII but '-'
};

// NUL and the bytes from 0x80 up get no class at all. Loops that advance while Is() holds
// therefore stop at the terminating NUL without comparing against end_, and non-ASCII text falls
// through to CharLength for a full check. ':' is no name character either, so ReadName stops at it
// and checks what surrounds it.
constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t k = 0;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (letter) k |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') k |= kNameChar;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= kSpace;
    const bool allowed = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x80);
    if (allowed && c != '<' && c != '&' && c != ']') k |= kPlainText;
    if (allowed && c != ']') k |= kPlainCdata;
    if (allowed && c != '-') k |= kPlainComment;
    classes[c] = k;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

inline bool Is(char c, std::uint8_t klass) {
  return (kClasses[static_cast<unsigned char>(c)] & klass) != 0;
}

// Compares character by character, so it stops at the document's terminating
// NUL and never reads past it.
inline bool StartsWith(const char* p, std::string_view literal) {
  for (char c : literal) {
    if (*p++ != c) return false;
  }
  return true;
}

// The length of the UTF-8 sequence at p when it encodes a character XML
// allows (U+0080 and up: not a surrogate, not U+FFFE or U+FFFF), else 0.
inline int XmlCharLength(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  const auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char c = p[0];
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are refused along with stray
  // continuation bytes. The terminating NUL is not a continuation byte, and each test ends at the
  // first mismatch, so a sequence cut off at the end of the document is not read beyond it.
  if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range shuts out overlong forms after 0xE0 and surrogates after 0xED: ED A0
    // 80 would be U+D800 and fails because 0xA0 is above 0x9F.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2])) return 0;
    if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return 0;
    return 4;
  }
  return 0;
}

// What a character reference may name: any character XML allows, and also
// the control characters U+0001 to U+001F, as XML 1.1 allows them by
// reference. S3 lists a key that holds one with such a reference, so without
// them a single key could make a whole bucket unreadable. NUL stays refused.
inline bool IsReferableChar(std::uint32_t c) {
  if (c < 0x20) return c != 0;
  return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}


// Skips the longest run of text that needs no attention, 16 bytes at a time
// where the vector unit allows; the byte loop of the caller finishes the run.
inline char* SkipPlainText(char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i bracket = _mm_set1_epi8(']');
  // Loads only whole blocks that lie before end, so nothing beyond the document is read. Tab, LF
  // and CR also stop the block scan, though they are plain; the caller's byte loop then carries on
  // over them.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes from 0x80 up compare below 0x20 as well.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, lt)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, bracket)));
    const int mask = _mm_movemask_epi8(special);
    // The lowest set bit is the first special byte: '<' at index 5 sets bit 5, and p + 5 is
    // returned.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  (void)end;
#endif
  return p;
}

// Decoded text is never longer than its source, so it is written behind
// the read position and never over what is still to be read.
inline void Copy(char** out, const char* from, std::size_t n) {
  assert(*out <= from);
  if (*out != from) std::memmove(*out, from, n);
  *out += n;
}

}  // namespace

// Keeps pointers into `document`, which has to outlive the reader and must not be resized or
// reassigned meanwhile. ReadText also rewrites its contents. std::string guarantees the NUL at
// data() + size() that the scanning loops stop at.
XmlReader::XmlReader(std::string& document)
    : begin_(document.data()), end_(document.data() + document.size()), p_(document.data()) {
  assert(*end_ == '\0');
}

int XmlReader::CharLength(const char* p, const char* ends_inside) {
  // The position tells the terminating NUL from a NUL inside the document: the first means the
  // text ended too early, the second is reported as a character XML does not have.
  if (p == end_) {
    Fail(ends_inside, p);
    return 0;
  }
  const int n = XmlCharLength(p);
  if (n == 0) Fail("not an XML character", p);
  return n;
}

std::string XmlReader::Describe() const {
  return std::string(error_ ? error_ : "no error") + " at offset " + std::to_string(error_offset_);
}

bool XmlReader::Fail(const char* reason, const char* at) {
  // Only the first failure is kept, so a caller further out can fail again without hiding the
  // cause. The pointer is stored as it is, so `reason` has to be a string literal or live as long
  // as the reader. Returning false lets callers fail and return in one statement.
  if (error_ == nullptr) {
    error_ = reason;
    error_offset_ = static_cast<std::size_t>(at - begin_);
  }
  return false;
}

// Reads a name at p_: ASCII letters, digits, '_', '.', '-', and at most one
// colon between two non-empty parts whose second part starts like a name.
[[gnu::always_inline]] inline bool XmlReader::ReadName(std::size_t& colon) {
  const char* start = p_;
  colon = std::string_view::npos;
  if (!Is(*p_, kNameStart)) {
    if (static_cast<unsigned char>(*p_) >= 0x80) return Fail("name outside ASCII", p_);
    return Fail("name expected", p_);
  }
  ++p_;
  for (;;) {
    while (Is(*p_, kNameChar)) ++p_;
    if (*p_ != ':') break;
    if (colon != std::string_view::npos) return Fail("second colon in a name", p_);
    colon = static_cast<std::size_t>(p_ - start);
    ++p_;
    if (!Is(*p_, kNameStart)) return Fail("malformed qualified name", p_);
  }
  if (static_cast<unsigned char>(*p_) >= 0x80) return Fail("name outside ASCII", p_);
  return true;
}

bool XmlReader::OpenRoot(std::string_view& local_name) {
  if (failed()) return false;
  if (StartsWith(p_, "\xEF\xBB\xBF")) p_ += 3;
  // The character after the name decides: an xml-stylesheet instruction is an ordinary one and is
  // left to SkipMisc.
  if (StartsWith(p_, "<?xml") && (Is(p_[5], kSpace) || p_[5] == '?')) {
    if (!ReadXmlDeclaration()) return false;
  }
  if (!SkipMisc()) return false;
  if (StartsWith(p_, "<!DOCTYPE")) return Fail("document type declaration", p_);
  if (*p_ != '<') {
    if (p_ == end_) return Fail("no root element", p_);
    return Fail("text before the root element", p_);
  }
  return ReadStartTag(local_name);
}

bool XmlReader::ReadXmlDeclaration() {
  const auto skip_space = [this] {
    const char* start = p_;
    while (Is(*p_, kSpace)) ++p_;
    return p_ != start;
  };
  const auto equals = [&] {
    skip_space();
    if (*p_ != '=') return false;
    ++p_;
    skip_space();
    return true;
  };
  const auto quoted = [&](std::string_view& value) {
    const char quote = *p_;
    if (quote != '"' && quote != '\'') return false;
    const char* start = ++p_;
    while (Is(*p_, kNameChar)) ++p_;
    if (*p_ != quote) return false;
    value = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  };
  const char* at = p_;
  p_ += 5;
  std::string_view value;
  if (!skip_space() || !StartsWith(p_, "version")) return Fail("malformed XML declaration", at);
  p_ += 7;
  if (!equals() || !quoted(value)) return Fail("malformed XML declaration", at);
  if (value.size() < 3 || !value.starts_with("1.") ||
      value.substr(2).find_first_not_of("0123456789") != std::string_view::npos) {
    return Fail("XML version other than 1.x", at);
  }
  bool space = skip_space();
  if (space && StartsWith(p_, "encoding")) {
    p_ += 8;
    if (!equals() || !quoted(value)) return Fail("malformed XML declaration", at);
    const bool well_formed_name = !value.empty() && ((value[0] >= 'A' && value[0] <= 'Z') ||
                                                     (value[0] >= 'a' && value[0] <= 'z'));
    if (!well_formed_name) return Fail("malformed XML declaration", at);
    if (!EqualsIgnoringCase(value, "utf-8")) return Fail("encoding other than UTF-8", at);
    space = skip_space();
  }
  if (space && StartsWith(p_, "standalone")) {
    p_ += 10;
    if (!equals() || !quoted(value) || (value != "yes" && value != "no")) {
      return Fail("malformed XML declaration", at);
    }
    skip_space();
  }
  if (!StartsWith(p_, "?>")) return Fail("malformed XML declaration", at);
  p_ += 2;
  return true;
}

bool XmlReader::SkipMisc() {
  // Runs before the root from OpenRoot and after it from Finish. It returns true at the first
  // thing that is neither white space, comment nor instruction, which the caller then judges.
  for (;;) {
    while (Is(*p_, kSpace)) ++p_;
    if (StartsWith(p_, "<!--")) {
      if (!SkipComment()) return false;
    } else if (StartsWith(p_, "<?")) {
      if (!SkipProcessingInstruction()) return false;
    } else {
      return true;
    }
  }
}

bool XmlReader::SkipComment() {
  p_ += 4;
  for (;;) {
    while (Is(*p_, kPlainComment)) ++p_;
    if (*p_ == '-') {
      // A single '-' is ordinary text. Two of them must be followed by '>', so a comment ending in
      // "--->" is refused.
      if (p_[1] != '-') {
        ++p_;
        continue;
      }
      if (p_[2] != '>') return Fail("'--' inside a comment", p_);
      p_ += 3;
      return true;
    }
    const int n = CharLength(p_, "unterminated comment");
    if (n == 0) return false;
    p_ += n;
  }
}

bool XmlReader::SkipProcessingInstruction() {
  p_ += 2;
  const char* target = p_;
  std::size_t colon;
  if (!ReadName(colon)) return false;
  if (colon != std::string_view::npos)
    return Fail("colon in a processing instruction target", target);
  // Compared in any letter case and as a whole name, so "XML" is refused and "xml-stylesheet"
  // passes. An XML declaration that does not open the document ends here too.
  if (EqualsIgnoringCase(std::string_view(target, static_cast<std::size_t>(p_ - target)), "xml")) {
    return Fail("reserved processing instruction target", target);
  }
  if (StartsWith(p_, "?>")) {
    p_ += 2;
    return true;
  }
  if (!Is(*p_, kSpace)) return Fail("malformed processing instruction", p_);
  for (;;) {
    // Plain as in a comment, but for '?', which may end the instruction.
    while (Is(*p_, kPlainComment) && *p_ != '?') ++p_;
    if (*p_ == '?') {
      if (p_[1] == '>') {
        p_ += 2;
        return true;
      }
      ++p_;
    } else if (*p_ == '-') {
      ++p_;
    } else {
      const int n = CharLength(p_, "unterminated processing instruction");
      if (n == 0) return false;
      p_ += n;
    }
  }
}

template <bool kDecode>
bool XmlReader::ReadCdata(char** out) {
  p_ += 9;  // <![CDATA[
  for (;;) {
    const char* run = p_;
    while (Is(*p_, kPlainCdata)) ++p_;
    if constexpr (kDecode) Copy(out, run, static_cast<std::size_t>(p_ - run));
    if (*p_ == ']') {
      if (p_[1] == ']' && p_[2] == '>') {
        p_ += 3;
        return true;
      }
      // Takes one ']' at a time, as the closing "]]>" may start at the next one: in "]]]>" the
      // first ']' is content and the other two close the section.
      if constexpr (kDecode) Copy(out, p_, 1);
      ++p_;
      continue;
    }
    const int n = CharLength(p_, "unterminated CDATA section");
    if (n == 0) return false;
    if constexpr (kDecode) Copy(out, p_, static_cast<std::size_t>(n));
    p_ += n;
  }
}

template <bool kDecode>
bool XmlReader::ReadReference(char** out) {
  const char* at = p_;
  if (p_[1] == '#') {
    char* q = p_ + 2;
    const bool hex = *q == 'x';
    if (hex) ++q;
    std::uint32_t value = 0;
    const char* digits = q;
    for (;; ++q) {
      std::uint32_t d;
      const char c = *q;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      // Past the last character, further digits only keep it out of range.
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + d;
    }
    // q == digits catches "&#;" and "&#x;". The value cannot have wrapped: the last multiplication
    // starts from at most 0x10FFFF and gives at most 0x10FFFFF, which fits in 32 bits and is
    // refused next as out of range.
    if (q == digits || *q != ';') return Fail("malformed character reference", at);
    if (!IsReferableChar(value)) return Fail("reference to a character XML does not allow", at);
    // A reference is longer than the bytes it stands for (even "&#9;" takes four for one), so
    // writing at *out cannot overtake p_ when decoding in place.
    if constexpr (kDecode) *out = EncodeUtf8(value, *out);
    p_ = q + 1;
    return true;
  }
  std::string_view name;
  char value = 0;
  switch (p_[1]) {
    case 'l':
      name = "lt;", value = '<';
      break;
    case 'g':
      name = "gt;", value = '>';
      break;
    case 'a':
      p_[2] == 'm' ? (name = "amp;", value = '&') : (name = "apos;", value = '\'');
      break;
    case 'q':
      name = "quot;", value = '"';
      break;
  }
  if (value != 0 && StartsWith(p_ + 1, name)) {
    p_ += 1 + name.size();
    if constexpr (kDecode) *(*out)++ = value;
    return true;
  }
  if (Is(p_[1], kNameStart) || p_[1] == ':') return Fail("undefined entity", at);
  return Fail("malformed reference", at);
}

[[gnu::always_inline]] inline bool XmlReader::ReadEndTag() {
  const Open& open = open_.back();
  char* p = p_ + 2;
  // Byte by byte: names are short, and the terminating NUL stops a long one.
  for (std::uint32_t i = 0; i < open.size; ++i) {
    if (p[i] != open.name[i]) return Fail("end tag does not match its start tag", p_);
  }
  p += open.size;
  if (*p != '>') {
    if (Is(*p, kNameChar) || *p == ':') return Fail("end tag does not match its start tag", p_);
    while (Is(*p, kSpace)) ++p;
    if (*p != '>') return Fail("malformed end tag", p);
  }
  p_ = p + 1;
  // Done before pop_back, which would end the life of `open`; it drops the prefixes this element
  // declared.
  if (bindings_.size() != open.bindings) Unbind(open.bindings);
  open_.pop_back();
  return true;
}

// Runs through text, comments, instructions, CDATA and references up to the next tag, and leaves
// p_ on its '<' for the caller to read. With kDecode the character data is packed together at
// *out, and comments and instructions vanish; without it the same checks run and `out` is not
// touched, so null will do.
template <bool kDecode>
XmlReader::Markup XmlReader::ScanContent(char** out) {
  // p stays in a register; p_ is brought up to date around every call out.
  char* p = p_;
  for (;;) {
    const char* run = p;
    p = SkipPlainText(p, end_);
    while (Is(*p, kPlainText)) ++p;
    if constexpr (kDecode) Copy(out, run, static_cast<std::size_t>(p - run));
    switch (*p) {
      case '<':
        p_ = p;
        if (p[1] == '/') return Markup::kEndTag;
        if (p[1] == '!') {
          if (StartsWith(p + 2, "--")) {
            if (!SkipComment()) return Markup::kFailed;
          } else if (StartsWith(p + 2, "[CDATA[")) {
            if (!ReadCdata<kDecode>(out)) return Markup::kFailed;
          } else {
            Fail("markup declaration inside an element", p);
            return Markup::kFailed;
          }
          p = p_;
          continue;
        }
        if (p[1] == '?') {
          if (!SkipProcessingInstruction()) return Markup::kFailed;
          p = p_;
          continue;
        }
        return Markup::kStartTag;
      case '&':
        p_ = p;
        if (!ReadReference<kDecode>(out)) return Markup::kFailed;
        p = p_;
        if constexpr (kDecode) assert(*out <= p);
        continue;
      case ']':
        // Only the full "]]>" is refused; otherwise one ']' is taken and the scan resumes, since
        // the next may begin it: "]]]>" fails at its second ']'.
        if (p[1] == ']' && p[2] == '>') {
          Fail("']]>' in text", p);
          return Markup::kFailed;
        }
        if constexpr (kDecode) Copy(out, p, 1);
        ++p;
        continue;
      default: {
        const int n = CharLength(p, "document ends inside an element");
        if (n == 0) return Markup::kFailed;
        if constexpr (kDecode) Copy(out, p, static_cast<std::size_t>(n));
        p += n;
      }
    }
  }
}

// Expects p_ just past the opening quote and ends just past the closing one. `decoded` is null for
// attributes that declare no namespace: their values are checked and dropped.
bool XmlReader::ReadAttributeValue(char quote, std::string* decoded) {
  for (;;) {
    const char c = *p_;
    if (c == quote) {
      ++p_;
      return true;
    }
    if (c == '<') return Fail("'<' in an attribute value", p_);
    if (c == '&') {
      // Four bytes hold the longest UTF-8 sequence. What a reference yields skips the white space
      // rule below: "&#10;" stays a line feed, while a literal one becomes a space.
      char buffer[4];
      char* out = buffer;
      if (!ReadReference<true>(&out)) return false;
      if (decoded) decoded->append(buffer, static_cast<std::size_t>(out - buffer));
      continue;
    }
    if (Is(c, kSpace)) {
      // Attribute values are normalised: each white space character, and a
      // CR LF pair, becomes one space.
      if (c == '\r' && p_[1] == '\n') ++p_;
      if (decoded) decoded->push_back(' ');
      ++p_;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x80) {
      if (decoded) decoded->push_back(c);
      ++p_;
      continue;
    }
    const int n = CharLength(p_, "document ends inside a start tag");
    if (n == 0) return false;
    if (decoded) decoded->append(p_, static_cast<std::size_t>(n));
    p_ += n;
  }
}

// The common shape, <Name>, on a local pointer the compiler can keep in a
// register; anything else is left to ReadStartTag.
[[gnu::always_inline]] inline bool XmlReader::ReadPlainStartTag(std::string_view& local_name) {
  // A refusal leaves p_ where it was, so ReadStartTag can begin again from the '<'. Without prefix
  // or attributes there is nothing to bind or resolve.
  char* const name = p_ + 1;
  char* p = name;
  if (!Is(*p, kNameStart)) return false;
  ++p;
  while (Is(*p, kNameChar)) ++p;
  if (*p != '>') return false;
  const auto size = static_cast<std::uint32_t>(p - name);
  p_ = p + 1;
  open_.push_back(Open{name, size, static_cast<std::uint32_t>(bindings_.size())});
  just_opened_empty_ = false;
  local_name = std::string_view(name, size);
  return true;
}

bool XmlReader::ReadStartTag(std::string_view& local_name) {
  if (ReadPlainStartTag(local_name)) return true;
  const char* tag = p_;
  const char* name = p_ + 1;
  ++p_;
  std::size_t colon;
  if (!ReadName(colon)) return false;
  const auto name_size = static_cast<std::uint32_t>(p_ - name);
  std::string_view qname(name, name_size);
  attributes_.clear();
  bool empty = false;
  for (;;) {
    const char* before_space = p_;
    while (Is(*p_, kSpace)) ++p_;
    if (*p_ == '>') {
      ++p_;
      break;
    }
    if (*p_ == '/') {
      if (p_[1] != '>') return Fail("malformed start tag", p_);
      p_ += 2;
      empty = true;
      break;
    }
    if (p_ == before_space) {
      if (p_ == end_) return Fail("document ends inside a start tag", p_);
      return Fail("malformed start tag", p_);
    }
    Attribute& attribute = attributes_.emplace_back();
    const char* attribute_name = p_;
    if (!ReadName(attribute.colon)) return false;
    attribute.name =
        std::string_view(attribute_name, static_cast<std::size_t>(p_ - attribute_name));
    attribute.declares = attribute.name == "xmlns" || attribute.name.starts_with("xmlns:");
    attribute.uri.clear();
    while (Is(*p_, kSpace)) ++p_;
    if (*p_ != '=') return Fail("malformed attribute", p_);
    ++p_;
    while (Is(*p_, kSpace)) ++p_;
    const char quote = *p_;
    if (quote != '"' && quote != '\'') return Fail("malformed attribute", p_);
    ++p_;
    if (!ReadAttributeValue(quote, attribute.declares ? &attribute.uri : nullptr)) return false;
  }
  // Taken before this tag's own declarations are bound, so that closing the element removes them.
  const auto bindings_before = static_cast<std::uint32_t>(bindings_.size());
  if (!attributes_.empty() && !BindNamespaces(tag)) return false;
  // Looked up after BindNamespaces, because a tag may use a prefix it declares itself, as element
  // p:a with xmlns:p="u" does.
  if (colon != std::string_view::npos && FindNamespace(qname.substr(0, colon)) == kUnbound) {
    return Fail("unbound namespace prefix", name);
  }
  open_.push_back(Open{name, name_size, bindings_before});
  // An empty element stays on the stack like any other until it is closed through CloseEmpty.
  just_opened_empty_ = empty;
  local_name = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
  return true;
}

bool XmlReader::BindNamespaces(const char* tag) {
  // Declarations come first, over the whole tag, since an attribute may use a prefix declared to
  // its right.
  for (Attribute& attribute : attributes_) {
    if (!attribute.declares) continue;
    attribute.namespace_id = kDeclarationNamespace;
    attribute.local = attribute.name;
    const std::string& uri = attribute.uri;
    const bool reserved = uri == kXmlNamespace || uri == kXmlnsNamespace;
    if (attribute.colon == std::string_view::npos) {  // xmlns="..."
      if (reserved) return Fail("reserved namespace name bound", tag);
      // The default namespace is checked but not bound: it does not apply to attributes, and
      // elements are reported by local name alone.
      continue;
    }
    const std::string_view prefix = attribute.name.substr(attribute.colon + 1);
    if (prefix == "xmlns") return Fail("the xmlns prefix declared", tag);
    if (prefix == "xml") {
      if (uri != kXmlNamespace) return Fail("the xml prefix bound to another name", tag);
      continue;
    }
    if (reserved) return Fail("reserved namespace name bound", tag);
    if (uri.empty()) return Fail("namespace prefix undeclared", tag);
    Bind(prefix, uri);
  }
  const std::size_t resolved = ResolveAttributeNames();
  // Two prefixes for one namespace make the same name: with p and q both bound to "u", p:a and q:a
  // are a repeat.
  const std::size_t repeat = FindRepeatedAttribute(resolved);
  if (repeat < resolved) return Fail("duplicate attribute", attributes_[repeat].name.data());
  if (resolved < attributes_.size()) {
    return Fail("unbound namespace prefix", attributes_[resolved].name.data());
  }
  return true;
}

std::size_t XmlReader::ResolveAttributeNames() {
  std::size_t resolved = 0;
  for (; resolved < attributes_.size(); ++resolved) {
    Attribute& a = attributes_[resolved];
    if (a.declares) continue;
    a.namespace_id = kNoNamespace;
    a.local = a.name;
    if (a.colon == std::string_view::npos) continue;
    a.namespace_id = FindNamespace(a.name.substr(0, a.colon));
    // Stops at the first unbound prefix; the returned index then names that attribute, and the
    // ones after it may have no expanded name yet.
    if (a.namespace_id == kUnbound) break;
    a.local = a.name.substr(a.colon + 1);
  }
  return resolved;
}

// Sorted by expanded name and then position, every use of a name lies next
// to its first. No hash: sorting costs n log n comparisons whatever the
// names, where a hash of a fixed seed lets a document make every name
// collide. The report is the repeat that comes first in the document, as
// reading it from the start would find it, and before a prefix bound to
// nothing that comes after.
std::size_t XmlReader::FindRepeatedAttribute(std::size_t resolved) {
  names_.clear();
  for (std::size_t i = 0; i < resolved; ++i) {
    names_.push_back(
        ExpandedName{attributes_[i].namespace_id, static_cast<std::uint32_t>(i), attributes_[i].local});
  }
  std::sort(names_.begin(), names_.end(), [](const ExpandedName& a, const ExpandedName& b) {
    if (a.namespace_id != b.namespace_id) return a.namespace_id < b.namespace_id;
    if (const int order = a.local.compare(b.local); order != 0) return order < 0;
    return a.position < b.position;
  });
  // `resolved` stands for no repeat. For the names a, b, a, b the equal neighbours end at
  // positions 2 and 3, and the smaller, 2, is reported.
  std::size_t repeat = resolved;
  for (std::size_t k = 1; k < names_.size(); ++k) {
    const ExpandedName& a = names_[k - 1];
    const ExpandedName& b = names_[k];
    if (a.namespace_id == b.namespace_id && a.local == b.local) {
      repeat = std::min<std::size_t>(repeat, b.position);
    }
  }
  return repeat;
}

void XmlReader::Bind(std::string_view prefix, const std::string& uri) {
  // Numbers follow first use: the first URI gets 3, a second one 4, and a URI seen before keeps
  // its number because try_emplace leaves the entry alone.
  const auto next_id = static_cast<std::uint32_t>(kFirstNamespace + namespace_ids_.size());
  const std::uint32_t id = namespace_ids_.try_emplace(uri, next_id).first->second;
  const auto index = static_cast<std::uint32_t>(bindings_.size());
  const auto [in_scope, first] = in_scope_.try_emplace(prefix, index);
  // A prefix already in scope is hidden, not lost: the new binding remembers the index it covers.
  // With p at index 0, an inner p gets index 1 and hidden = 0, and Unbind puts 0 back.
  bindings_.push_back(Binding{prefix, id, first ? kNoBinding : in_scope->second});
  in_scope->second = index;
}

void XmlReader::Unbind(std::uint32_t keep) {
  // Newest first, so that each restored index points at a binding that is still on the stack.
  while (bindings_.size() > keep) {
    const Binding& binding = bindings_.back();
    if (binding.hidden == kNoBinding) {
      in_scope_.erase(binding.prefix);
    } else {
      in_scope_[binding.prefix] = binding.hidden;
    }
    bindings_.pop_back();
  }
}

std::uint32_t XmlReader::FindNamespace(std::string_view prefix) const {
  if (prefix == "xml") return kXmlPrefixNamespace;
  if (in_scope_.empty()) return kUnbound;
  const auto binding = in_scope_.find(prefix);
  return binding == in_scope_.end() ? kUnbound : bindings_[binding->second].namespace_id;
}

void XmlReader::CloseEmpty() {
  just_opened_empty_ = false;
  Unbind(open_.back().bindings);
  open_.pop_back();
}

// Moves on to the next child of the innermost open element and opens it. False means that element
// has ended and been closed, or that reading failed. The caller has to consume each child up to
// its end, with NextChild until false, ReadText or Skip, before asking for its sibling; otherwise
// the call descends into the child.
bool XmlReader::NextChild(std::string_view& local_name) {
  if (failed() || open_.empty()) return false;
  if (just_opened_empty_) {
    CloseEmpty();
    return false;
  }
  // Children of the elements read here follow one another without text.
  const Markup markup = *p_ == '<' && Is(p_[1], kNameStart) ? Markup::kStartTag
                        : *p_ == '<' && p_[1] == '/'        ? Markup::kEndTag
                                                            : ScanContent<false>(nullptr);
  switch (markup) {
    case Markup::kStartTag:
      return ReadStartTag(local_name);
    case Markup::kEndTag:
      ReadEndTag();
      return false;
    case Markup::kFailed:
      return false;
  }
  return false;
}

// Decodes in place and closes the element; `text` is a view into the document. For "a&amp;b", 'a'
// stays, '&' goes to offset 1 with p_ at 6, and 'b' moves from 6 to 2, giving "a&b" of length 3.
bool XmlReader::ReadText(std::string_view& text) {
  text = {};
  if (failed() || open_.empty()) return false;
  if (just_opened_empty_) {
    CloseEmpty();
    return true;
  }
  char* const start = p_;
  // Writing begins after the start tag, so the names and prefixes that open_ and bindings_ point
  // at stay intact.
  char* out = p_;
  switch (ScanContent<true>(&out)) {
    case Markup::kStartTag:
      return Fail("element inside a text field", p_);
    case Markup::kEndTag:
      if (!ReadEndTag()) return false;
      text = std::string_view(start, static_cast<std::size_t>(out - start));
      return true;
    case Markup::kFailed:
      return false;
  }
  return false;
}

bool XmlReader::Skip() {
  if (failed() || open_.empty()) return false;
  if (just_opened_empty_) {
    CloseEmpty();
    return true;
  }
  // The depth includes the element being skipped. At depth 3 a child raises it to 4 and its end
  // tag returns it to 3; only the element's own end tag brings 2, which is below depth.
  const std::size_t depth = open_.size();
  std::string_view ignored;
  for (;;) {
    switch (ScanContent<false>(nullptr)) {
      case Markup::kStartTag:
        if (!ReadStartTag(ignored)) return false;
        if (just_opened_empty_) CloseEmpty();
        break;
      case Markup::kEndTag:
        if (!ReadEndTag()) return false;
        if (open_.size() < depth) return true;
        break;
      case Markup::kFailed:
        return false;
    }
  }
}

// To be called once the root has been closed; nothing but white space, comments and instructions
// may follow it.
bool XmlReader::Finish() {
  if (failed()) return false;
  if (!open_.empty()) return Fail("document ends inside an element", p_);
  if (!SkipMisc()) return false;
  // SkipMisc also stops at a NUL inside the document, so the position is compared, not the
  // character.
  if (p_ != end_) return Fail("content after the root element", p_);
  return true;
}

}  // namespace bucketcull::s3
