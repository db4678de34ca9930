#ifndef BUCKETCULL_TESTS_COMMON_EXPAT_REFERENCE_H_
#define BUCKETCULL_TESTS_COMMON_EXPAT_REFERENCE_H_

// The documents the program reads, read by expat, a conforming namespace-aware
// XML parser, with the meaning the program gives them. Tests and fuzzers hold
// the program's own reader against these readings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bucketcull::testing {

// One element as expat reports it: local name, the character data directly
// inside it joined, and its child elements.
struct XmlElement {
  std::string local_name;
  std::string text;
  std::vector<XmlElement> children;
};

struct ExpatDocument {
  bool well_formed = false;
  std::string error;
  XmlElement root;
  // Well-formed documents the program refuses on purpose: a document type
  // declaration, an encoding other than UTF-8, a version other than 1.x,
  // names (of elements, attributes, processing instruction targets) outside
  // ASCII.
  bool refused_on_purpose = false;
  // The document holds a raw carriage return, which expat turns into a line
  // feed and the program keeps.
  bool raw_carriage_return = false;
};

// Expat reads XML 1.0, which has no reference to the control characters
// U+0001 to U+001F (other than tab, LF and CR); the program takes them as XML
// 1.1 does, and so does this reading. Where expat stops at such a reference
// it is replaced by a reference to a private-use character the document
// holds nowhere, the document is read again, and those characters become the
// control characters in the texts read. Every other refusal stands.
ExpatDocument ExpatParse(std::string_view document);

struct ReferenceObject {
  std::optional<std::string> key;
  std::optional<std::int64_t> size;
  bool operator==(const ReferenceObject&) const = default;
};

struct ReferencePage {
  std::vector<ReferenceObject> objects;
  std::optional<std::string> token;
  bool operator==(const ReferencePage&) const = default;
};

// A listing page, or nullopt when the program must refuse it (a field in
// doubt, a key outside the prefix, keys declared encoded).
std::optional<ReferencePage> ReferenceListPage(const XmlElement& root,
                                               std::optional<std::string_view> prefix);

struct ReferenceDeleteError {
  std::optional<std::string> code, key, message, version_id;
  bool operator==(const ReferenceDeleteError&) const = default;
};

// The error entries of a DeleteObjects response (nullopt inside when it has
// none), or nullopt when the program must refuse it.
std::optional<std::optional<std::vector<ReferenceDeleteError>>> ReferenceDeleteResponse(
    const XmlElement& root);

// The keys of a DeleteObjects request body, or nullopt when it is not
// well-formed or not shaped Delete/Object/Key.
std::optional<std::vector<std::string>> ReferenceDeleteBodyKeys(std::string_view body);

// The text without its carriage returns and line feeds. Expat turns a raw
// CR LF or CR into LF where the program keeps them, and a referenced CR next
// to a raw one can make either side look like a pair: only texts stripped of
// both compare alike whatever the raw carriage returns were.
std::string WithoutLineEnds(std::string_view text);

}  // namespace bucketcull::testing

#endif  // BUCKETCULL_TESTS_COMMON_EXPAT_REFERENCE_H_
