/*
 * Parses an XML document with expat into a small tree of local names and texts, then reads list
 * pages, delete responses and delete request bodies from that tree, as a second opinion to compare
 * the program's own reading with. ExpatParse drives it: ExpatParseOnce feeds expat, whose
 * callbacks fill an ExpatDocument through the Builder passed as user data. Where expat stops at a
 * reference to a control character, the reference is swapped for a placeholder and the parse
 * starts over; the controls are put back once the document is accepted. The Reference functions
 * take only the finished tree and answer std::nullopt for content they refuse.
 */
#include "expat_reference.h"

#include <expat.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace bucketcull::testing {
namespace {

constexpr char kSeparator = '\x01';  // not an XML character: in no name or URI

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Expat reports a name as "uri<sep>local<sep>prefix", or just "local".
struct SplitName {
  std::string_view local, prefix;
};
// The views point into `name`. With "u", "Key" and "s3" joined by separators, local is "Key" and
// prefix "s3"; a name in a default namespace has two parts and so an empty prefix.
SplitName Split(std::string_view name) {
  const std::size_t first = name.find(kSeparator);
  if (first == std::string_view::npos) return {name, {}};
  std::string_view rest = name.substr(first + 1);
  const std::size_t second = rest.find(kSeparator);
  if (second == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, second), rest.substr(second + 1)};
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, hence the casts from char.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Only the first levels matter to the readers: root, its children, theirs,
// and whether those hold elements.
constexpr std::size_t kKeptDepth = 4;

// The state the callbacks share during one parse. `open` holds the kept elements only, so its size
// is the smaller of `depth` and kKeptDepth.
struct Builder {
  ExpatDocument* doc = nullptr;
  // These point into the tree. Growing a `children` list may move the siblings already in it, but
  // those have ended by then and been popped, so no pointer held here goes stale.
  std::vector<XmlElement*> open;
  std::size_t depth = 0;  // open elements, kept or not
  bool seen_root = false;

  // The namespace URI may hold any characters; only the local name and the prefix count. The flag
  // does not stop the parse, so well-formedness is still settled for the whole document.
  void NoteName(std::string_view name) {
    const SplitName split = Split(name);
    if (!IsAscii(split.local) || !IsAscii(split.prefix)) doc->refused_on_purpose = true;
  }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* b = static_cast<Builder*>(data);
  b->NoteName(name);
  // Names and values alternate up to a null pointer, so a step of two visits the names alone. This
  // comes before the depth test because a non-ASCII name counts at any depth.
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) b->NoteName(*a);
  ++b->depth;
  // An element on the fifth level or below is counted but not stored; OnEnd relies on that count
  // to know what to pop.
  if (b->depth > kKeptDepth) return;
  XmlElement* element;
  if (b->depth == 1) {
    element = &b->doc->root;
  } else {
    element = &b->open.back()->children.emplace_back();
  }
  element->local_name = std::string(Split(name).local);
  b->open.push_back(element);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  // Tests the depth before lowering it: at the end of a fifth-level element depth is still 5 and
  // nothing is popped. Lowering it first would pop its fourth-level parent too early.
  if (b->depth <= kKeptDepth) b->open.pop_back();
  --b->depth;
}

// Expat may hand over one run of text in several calls, and without a terminating NUL, so each
// piece is appended by its size. Text below the kept levels is dropped, not credited to the kept
// ancestor.
void XMLCALL OnText(void* data, const XML_Char* text, int size) {
  auto* b = static_cast<Builder*>(data);
  if (b->depth >= 1 && b->depth <= kKeptDepth) {
    b->open.back()->text.append(text, static_cast<std::size_t>(size));
  }
}

void XMLCALL OnNamespace(void* data, const XML_Char* prefix, const XML_Char*) {
  // The prefix is null when the default namespace is declared.
  if (prefix != nullptr && !IsAscii(prefix)) {
    static_cast<Builder*>(data)->doc->refused_on_purpose = true;
  }
}

void XMLCALL OnProcessingInstruction(void* data, const XML_Char* target, const XML_Char*) {
  if (!IsAscii(target)) static_cast<Builder*>(data)->doc->refused_on_purpose = true;
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Builder*>(data)->doc->refused_on_purpose = true;
}

void XMLCALL OnDeclaration(void* data, const XML_Char* version, const XML_Char* encoding, int) {
  auto* b = static_cast<Builder*>(data);
  // A declaration without an encoding gives null here and is accepted.
  if (encoding != nullptr && !EqualsIgnoringCase(encoding, "utf-8")) {
    b->doc->refused_on_purpose = true;
  }
  // A text declaration has no version; the document's declaration does.
  if (version != nullptr) {
    const std::string_view v = version;
    bool one_x = v.size() >= 3 && v.starts_with("1.");
    // Starts behind "1." and wants digits to the end: "1.0" and "1.17" pass, while "1.", "1.0a"
    // and "2.0" mark the document as refused.
    for (std::size_t i = 2; one_x && i < v.size(); ++i) one_x = v[i] >= '0' && v[i] <= '9';
    if (!one_x) b->doc->refused_on_purpose = true;
  }
}

// An empty element gives an empty string, which differs from the std::nullopt given for one that
// holds child elements.
std::optional<std::string> ElementText(const XmlElement& element) {
  if (!element.children.empty()) return std::nullopt;
  return element.text;
}

// Takes optional white space, at most one sign, then digits only, within the range of int64. "
// +42\n" gives 42; "", "-" and "4 2" give std::nullopt.
std::optional<std::int64_t> ReferenceInt64(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so value is at most 2^63 before the next multiplication and
    // cannot overflow 128 bits, however long the text is.
    if (value > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
  }
  // 2^63 itself passes the loop because it is valid with a minus sign: -9223372036854775808 is
  // accepted, 9223372036854775808 is not.
  if (!negative && value == (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(-static_cast<__int128>(value))
                  : static_cast<std::int64_t>(value);
}

// The control characters that XML 1.1 takes by reference and XML 1.0 does
// not at all.
bool IsReferenceOnlyControl(std::uint64_t c) {
  // Tab, line feed and carriage return are left out because XML 1.0 allows them, so expat takes
  // references to them unaided.
  return c >= 0x1 && c <= 0x1F && c != '\t' && c != '\n' && c != '\r';
}

// The value of the character reference that starts at `at` and its length,
// when a well-formed one ("&#" digits ";" or "&#x" hex digits ";") does.
// std::from_chars reads the digits, and not a loop like the program's own,
// so that a mistake in that loop shows as a disagreement. A value beyond 64
// bits is kept as the largest one: beyond Unicode all the same.
struct CharacterReference {
  std::uint64_t value = 0;
  std::size_t length = 0;
};
std::optional<CharacterReference> ReadCharacterReference(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  if (!rest.starts_with("&#")) return std::nullopt;
  rest.remove_prefix(2);
  const bool hex = rest.starts_with('x');
  if (hex) rest.remove_prefix(1);
  CharacterReference reference;
  const char* end = rest.data() + rest.size();
  const auto [stop, error] = std::from_chars(rest.data(), end, reference.value, hex ? 16 : 10);
  // On overflow std::from_chars still moves `stop` past all the digits, so the test for ';' holds
  // for huge values too. `stop` is compared with `end` before it is read.
  if (error == std::errc::invalid_argument || stop == end || *stop != ';') return std::nullopt;
  if (error == std::errc::result_out_of_range) reference.value = UINT64_MAX;
  // Counts from the '&' through the ';': "&#x1F;" has value 31 and length 6.
  reference.length = static_cast<std::size_t>(stop + 1 - (text.data() + at));
  return reference;
}

// Placeholders for the control characters: the 32 private-use characters
// from `base` (a multiple of 0x40, so their UTF-8 forms share the first three
// bytes and differ in the last, 0x80 + the control character).
struct Placeholders {
  char32_t base = 0;
  std::string prefix;  // the first three bytes of their UTF-8 forms
};

// For base 0xF0000 the prefix is F3 B0 80, and the placeholder for control 5, U+F0005, is F3 B0 80
// 85.
Placeholders MakePlaceholders(char32_t base) {
  Placeholders p{base, {}};
  p.prefix.push_back(static_cast<char>(0xF0 | (base >> 18)));
  p.prefix.push_back(static_cast<char>(0x80 | ((base >> 12) & 0x3F)));
  p.prefix.push_back(static_cast<char>(0x80 | ((base >> 6) & 0x3F)));
  return p;
}

// Placeholders the document holds nowhere, neither raw nor by reference (in
// markup, comments or CDATA alike), so that every one found in expat's
// reading stands for a replaced reference. nullopt when no block is free.
std::optional<Placeholders> FreePlaceholders(std::string_view document) {
  std::vector<std::uint64_t> referenced;
  for (std::size_t at = document.find("&#"); at != std::string_view::npos;
       at = document.find("&#", at + 1)) {
    if (const auto reference = ReadCharacterReference(document, at)) {
      referenced.push_back(reference->value);
    }
  }
  for (char32_t base = 0xF0000; base < 0x110000; base += 0x40) {
    const Placeholders p = MakePlaceholders(base);
    bool free = true;
    for (std::size_t at = document.find(p.prefix); free && at != std::string_view::npos;
         at = document.find(p.prefix, at + 1)) {
      // Last bytes 0x80 to 0x9F are the block's 32 placeholders. 0xA0 to 0xBF belong to other
      // characters with the same prefix, which RestoreControls leaves alone, so they do not make
      // the block taken.
      const auto last = static_cast<unsigned char>(at + 3 < document.size() ? document[at + 3] : 0);
      free = last < 0x80 || last > 0x9F;
    }
    for (const std::uint64_t value : referenced) {
      free = free && (value < base || value >= base + 0x20);
    }
    if (free) return p;
  }
  return std::nullopt;
}

// Turns the placeholders in every text back into their control characters.
void RestoreControls(XmlElement& element, const Placeholders& p) {
  std::string& text = element.text;
  for (std::size_t at = text.find(p.prefix); at != std::string::npos;
       at = text.find(p.prefix, at + 1)) {
    // The fourth byte exists: expat gives valid UTF-8, where a lead byte of F3 or F4 has three
    // bytes after it.
    const auto last = static_cast<unsigned char>(text[at + 3]);
    // Four bytes shrink to one, so F3 B0 80 85 becomes the single byte 05, and the search goes on
    // right behind it.
    if (last <= 0x9F) text.replace(at, 4, 1, static_cast<char>(last - 0x80));
  }
  for (XmlElement& child : element.children) RestoreControls(child, p);
}

ExpatDocument ExpatParseOnce(std::string_view document, XML_Error& code, std::size_t& offset) {
  ExpatDocument doc;
  XML_Parser parser = XML_ParserCreateNS("UTF-8", kSeparator);
  // Makes expat add the prefix as the third part of a name; without it Split would find no prefix
  // to check.
  XML_SetReturnNSTriplet(parser, 1);
  Builder builder;
  // The callbacks write straight into `doc`, and `open` keeps pointers into its root, so `doc`
  // must stay in place until XML_Parse returns.
  builder.doc = &doc;
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  XML_SetStartNamespaceDeclHandler(parser, OnNamespace);
  XML_SetProcessingInstructionHandler(parser, OnProcessingInstruction);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
  XML_SetXmlDeclHandler(parser, OnDeclaration);
  const bool ok =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  doc.well_formed = ok;
  // The error code and byte index belong to the parser and must be taken before it is freed. For a
  // bad character reference the index is that of its '&', where ExpatParse makes the replacement.
  code = XML_GetErrorCode(parser);
  offset = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
  if (!ok) doc.error = XML_ErrorString(code);
  XML_ParserFree(parser);
  return doc;
}

}  // namespace

ExpatDocument ExpatParse(std::string_view document) {
  std::string text(document);
  std::optional<Placeholders> placeholders;
  XML_Error code;
  std::size_t offset;
  ExpatDocument doc = ExpatParseOnce(text, code, offset);
  // Only the references expat itself stops at are replaced: one in a
  // comment or a CDATA section is no reference, and stays as it is.
  while (!doc.well_formed && code == XML_ERROR_BAD_CHAR_REF) {
    const auto reference = ReadCharacterReference(text, offset);
    if (!reference || !IsReferenceOnlyControl(reference->value)) break;
    // Chosen once and from the original document: `text` may already hold placeholders, which
    // would make their own block look taken.
    if (!placeholders) placeholders = FreePlaceholders(document);
    if (!placeholders) break;
    // With base 0xF0000, "&#x5;" becomes "&#983045;". The offset belongs to the current `text`,
    // whose length changes with each replacement, so the edit is made there and not in `document`.
    text.replace(offset, reference->length,
                 "&#" + std::to_string(placeholders->base + reference->value) + ";");
    doc = ExpatParseOnce(text, code, offset);
  }
  if (placeholders && doc.well_formed) RestoreControls(doc.root, *placeholders);
  // Expat turns a raw carriage return into a line feed, while the program's reader keeps it, so
  // texts may differ when this is set. A carriage return written as a reference does not count.
  doc.raw_carriage_return = document.find('\r') != std::string_view::npos;
  return doc;
}

std::optional<ReferencePage> ReferenceListPage(const XmlElement& root,
                                               std::optional<std::string_view> prefix) {
  if (root.local_name != "ListBucketResult") return std::nullopt;
  ReferencePage page;
  std::optional<std::string> is_truncated;
  for (const XmlElement& child : root.children) {
    if (child.local_name == "Contents") {
      ReferenceObject object;
      // A repeated Key or Size refuses the page; an absent one leaves its field empty in the
      // object.
      bool has_key = false, has_size = false;
      for (const XmlElement& field : child.children) {
        if (field.local_name == "Key") {
          if (has_key) return std::nullopt;
          has_key = true;
          object.key = ElementText(field);
          if (!object.key) return std::nullopt;
          if (prefix && !object.key->starts_with(*prefix)) return std::nullopt;
        } else if (field.local_name == "Size") {
          if (has_size) return std::nullopt;
          has_size = true;
          const auto text = ElementText(field);
          if (!text) return std::nullopt;
          object.size = ReferenceInt64(*text);
          if (!object.size) return std::nullopt;
        }
      }
      page.objects.push_back(std::move(object));
    } else if (child.local_name == "EncodingType") {
      // Refused whatever its value: keys are taken here as they stand, with no decoding.
      return std::nullopt;
    } else if (child.local_name == "IsTruncated") {
      if (is_truncated) return std::nullopt;
      is_truncated = ElementText(child);
      if (!is_truncated) return std::nullopt;
    } else if (child.local_name == "NextContinuationToken") {
      if (page.token) return std::nullopt;
      page.token = ElementText(child);
      if (!page.token) return std::nullopt;
    }
  }
  // Without IsTruncated the page is accepted, with or without a token.
  if (!is_truncated) return page;
  // XML Schema's boolean: "true", "1", "false" or "0" once whitespace is
  // collapsed; any other value is no boolean.
  const std::string_view truncated = *is_truncated;
  const auto first = truncated.find_first_not_of(" \t\n\r");
  const auto last = truncated.find_last_not_of(" \t\n\r");
  // Text of white space alone gives an empty value, refused below. For " true\n" first is 1 and
  // last is 4, which cuts out "true".
  const std::string_view value =
      first == std::string_view::npos ? std::string_view() : truncated.substr(first, last - first + 1);
  if (value != "true" && value != "1" && value != "false" && value != "0") return std::nullopt;
  // A truncated page must say where to go on. A token on a page that is not truncated is allowed
  // and kept.
  if ((value == "true" || value == "1") && !page.token) return std::nullopt;
  return page;
}

// The outer optional is empty when the response is refused; the inner one is empty when it was
// read and holds no Error element. The root's name is not checked here.
std::optional<std::optional<std::vector<ReferenceDeleteError>>> ReferenceDeleteResponse(
    const XmlElement& root) {
  std::optional<std::vector<ReferenceDeleteError>> errors;
  for (const XmlElement& child : root.children) {
    if (child.local_name != "Error") continue;
    ReferenceDeleteError entry;
    for (const XmlElement& field : child.children) {
      std::optional<std::string>* slot = field.local_name == "Code"        ? &entry.code
                                         : field.local_name == "Key"       ? &entry.key
                                         : field.local_name == "Message"   ? &entry.message
                                         : field.local_name == "VersionId" ? &entry.version_id
                                                                           : nullptr;
      if (slot == nullptr) continue;
      // A filled slot means the field came before in this Error. No separate flag is needed, since
      // a field that cannot be read as text ends the function.
      if (*slot) return std::nullopt;
      *slot = ElementText(field);
      if (!*slot) return std::nullopt;
    }
    if (!errors) errors.emplace();
    errors->push_back(std::move(entry));
  }
  return errors;
}

// Gives the keys in document order, repeats included. An Object must hold one Key and nothing
// else; other children of the root are passed over.
std::optional<std::vector<std::string>> ReferenceDeleteBodyKeys(std::string_view body) {
  const ExpatDocument doc = ExpatParse(body);
  if (!doc.well_formed || doc.root.local_name != "Delete") return std::nullopt;
  std::vector<std::string> keys;
  for (const XmlElement& object : doc.root.children) {
    if (object.local_name != "Object") continue;
    if (object.children.size() != 1 || object.children[0].local_name != "Key") return std::nullopt;
    const auto key = ElementText(object.children[0]);
    if (!key) return std::nullopt;
    keys.push_back(*key);
  }
  return keys;
}

// Makes texts comparable despite expat's line-end handling: "a\r\nb", "a\rb" and "a\nb" all become
// "ab".
std::string WithoutLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace bucketcull::testing
