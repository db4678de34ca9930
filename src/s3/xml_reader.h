#ifndef BUCKETCULL_S3_XML_READER_H_
#define BUCKETCULL_S3_XML_READER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bucketcull::s3 {

// A strict, forward-only reader for the documents S3 answers with. It accepts
// exactly the well-formed, namespace-well-formed XML 1.0 documents, with these
// refusals of documents a general parser would take (none of which S3 sends):
// a document type declaration, an encoding other than UTF-8, and names (of
// elements, attributes, processing instructions) outside ASCII. Every byte
// must be valid UTF-8 and an XML character; only the five predefined
// entities exist. Character references must name XML characters, or one of
// the control characters U+0001 to U+001F, which XML 1.1 takes by reference
// and S3 writes that way for keys that hold them (in text and attribute
// values alike); a raw control character, or a reference to NUL, is refused.
//
// One deliberate departure from the standard: a raw carriage return in text
// stays a carriage return (no end-of-line normalisation). A key that holds one
// names a different object than the same key with a line feed.
//
// Element names are given as their local part: `s3:Error` is "Error", whatever
// namespace the prefix is bound to.
//
// Texts are decoded in place, inside the document buffer, so the views the
// reader gives stay valid while that buffer does. Two invariants hold the
// reading together. The terminating NUL of the std::string (data()[size()])
// is the sentinel of every look-ahead: each test of the bytes ahead stops at
// the first that fails, and the NUL fails all but the test for the end, so
// nothing past it is read; a buffer without one (a span, say) would be read
// beyond its end. And decoding writes only behind the read position (decoded
// text is never longer than its source), so the names of open elements and
// the views given earlier are never overwritten. Debug builds assert both.
//
// The whole document is checked even where the caller skips parts of it:
// call Finish() after the root element has been read to the end.
//
// Any method may fail; a failed reader stays failed, every later call returns
// false or an empty text, and error() says why.
class XmlReader {
 public:
  // `document` is read and decoded in place; it must outlive the views given.
  explicit XmlReader(std::string& document);

  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Reads the prolog and the root element's start tag; gives its local name.
  // Decodes nothing in place: the document is unchanged after it.
  bool OpenRoot(std::string_view& local_name);

  // Inside the element most recently opened (by OpenRoot or NextChild) and not
  // yet left: moves to its next child element and gives the child's local
  // name. Character data between children is checked and ignored. Gives false
  // when the element ends (its end tag is consumed) or on failure.
  bool NextChild(std::string_view& local_name);

  // Reads the content of the element just opened as text, through its end
  // tag: text, CDATA sections and references joined, comments and processing
  // instructions contributing nothing. A child element is a failure.
  bool ReadText(std::string_view& text);

  // Passes over the content of the element just opened, through its end tag.
  bool Skip();

  // After the root element has ended: only comments, processing instructions
  // and white space may follow.
  bool Finish();

  bool failed() const { return error_ != nullptr; }
  // Why the document was refused, and the byte offset where that was seen.
  const char* error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }
  // "<error> at offset <n>", for failure messages.
  std::string Describe() const;

 private:
  struct Open {
    const char* name;
    std::uint32_t size;
    std::uint32_t bindings;  // bindings_ size before this element's declarations
  };
  // A prefix bound to a namespace, the namespaces numbered by their names.
  struct Binding {
    std::string_view prefix;
    std::uint32_t namespace_id;
    std::uint32_t hidden;  // the binding of the same prefix this one hides, or kNoBinding
  };
  // An attribute of the start tag being read.
  struct Attribute {
    std::string_view name;
    std::size_t colon;  // position of the colon in name, or npos
    bool declares;      // xmlns or xmlns:prefix
    std::string uri;    // the declared namespace name, when it declares
    // The expanded name, which no two attributes of a tag may share.
    std::uint32_t namespace_id;
    std::string_view local;
  };
  // An attribute's expanded name and its position in attributes_, compact
  // for sorting.
  struct ExpandedName {
    std::uint32_t namespace_id;
    std::uint32_t position;
    std::string_view local;
  };
  static constexpr std::uint32_t kNoBinding = UINT32_MAX;
  enum class Markup { kStartTag, kEndTag, kFailed };

  bool Fail(const char* reason, const char* at);
  bool ReadPlainStartTag(std::string_view& local_name);
  bool ReadStartTag(std::string_view& local_name);
  bool ReadEndTag();
  // Binds the start tag's namespace declarations and gives every attribute
  // its expanded name; fails on a bad declaration, a repeated expanded name
  // or a prefix bound to nothing.
  bool BindNamespaces(const char* tag_start);
  // Gives the attributes their expanded names in document order, up to the
  // first whose prefix is bound to nothing; returns how many it resolved.
  std::size_t ResolveAttributeNames();
  // The position of the first attribute among the first `resolved` whose
  // expanded name an earlier one has, or `resolved` when there is none.
  std::size_t FindRepeatedAttribute(std::size_t resolved);
  void Bind(std::string_view prefix, const std::string& uri);
  void Unbind(std::uint32_t keep);
  // The namespace a prefix is bound to, or kUnbound.
  std::uint32_t FindNamespace(std::string_view prefix) const;
  // Scans character data up to an element's start or end tag (p_ left at its
  // '<'). When decoding, writes the data to *out and advances it.
  // kDecode is the one switch between reading and only checking.
  template <bool kDecode>
  Markup ScanContent(char** out);
  template <bool kDecode>
  bool ReadReference(char** out);
  bool SkipComment();
  bool SkipProcessingInstruction();
  template <bool kDecode>
  bool ReadCdata(char** out);
  // The byte length of the XML character at p; 0 once failed, with
  // `ends_inside` when the document ends at p.
  int CharLength(const char* p, const char* ends_inside);
  bool ReadXmlDeclaration();
  bool SkipMisc();
  bool ReadAttributeValue(char quote, std::string* decoded);
  bool ReadName(std::size_t& colon);
  void CloseEmpty();

  const char* const begin_;
  const char* const end_;
  char* p_;
  const char* error_ = nullptr;
  std::size_t error_offset_ = 0;
  // The element opened by the last OpenRoot/NextChild was an empty-element tag.
  bool just_opened_empty_ = false;
  std::vector<Open> open_;
  // Prefixed bindings only: the default namespace names no attribute, and
  // elements are known by their local names.
  std::vector<Binding> bindings_;
  // Ordered maps keep a tag with many declarations, or a deep nest of them,
  // at n log n whatever the names: a hash of a fixed seed would let a
  // document make every prefix collide.
  std::map<std::string_view, std::uint32_t> in_scope_;  // prefix -> binding
  std::map<std::string, std::uint32_t, std::less<>> namespace_ids_;
  std::vector<Attribute> attributes_;  // of the start tag being read
  std::vector<ExpandedName> names_;  // of attributes_, to sort
};

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_XML_READER_H_
