// The XML reader on its own: what it accepts, and each refusal with its
// reason and the offset where it was seen.

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colliding_names.h"
#include "expat_reference.h"
#include "s3/xml_reader.h"

namespace bucketcull::s3 {
namespace {

// Reads the whole document, passing over every element: "" when it is
// accepted, else the reason and its offset.
std::string Verdict(std::string document) {
  XmlReader reader(document);
  std::string_view name;
  if (reader.OpenRoot(name) && reader.Skip() && reader.Finish()) return "";
  return reader.Describe();
}

// Reads the root element <t> as text: the text, else the reason and its
// offset.
std::expected<std::string, std::string> TextRead(std::string_view text) {
  std::string document = "<t>" + std::string(text) + "</t>";
  XmlReader reader(document);
  std::string_view name, read;
  if (reader.OpenRoot(name) && reader.ReadText(read) && reader.Finish()) return std::string(read);
  return std::unexpected(reader.Describe());
}

std::string TextVerdict(std::string_view text) {
  auto read = TextRead(text);
  return read ? "" : read.error();
}

// Expat, a conforming parser, must agree that the document is not one to read.
void ExpectExpatRefuses(std::string_view document) {
  const testing::ExpatDocument expat = testing::ExpatParse(document);
  EXPECT_TRUE(!expat.well_formed || expat.refused_on_purpose) << document;
}

// Each of these once named, or could name, an object the service never
// listed: a reference that wrapped around beyond Unicode read as "keep" or
// "xAy", an entity of the document's own making, text that is not text.
TEST(XmlReader, TextThatIsNotWellFormedIsRefusedWithItsReason) {
  struct Case {
    std::string_view text, verdict;
  } cases[] = {
      {"photos/keep&#4294967296;me.jpg", "reference to a character XML does not allow at offset 14"},
      {"x&#4294967361;y", "reference to a character XML does not allow at offset 4"},
      {"x&#x100000000;y", "reference to a character XML does not allow at offset 4"},
      {"x&#x10000000041;y", "reference to a character XML does not allow at offset 4"},
      // Characters XML does not allow, by reference or raw.
      {"a&#0;b", "reference to a character XML does not allow at offset 4"},
      {"a&#x00;b", "reference to a character XML does not allow at offset 4"},
      {"a&#xD800;b", "reference to a character XML does not allow at offset 4"},
      {"a&#xFFFE;b", "reference to a character XML does not allow at offset 4"},
      {"a&#x110000;b", "reference to a character XML does not allow at offset 4"},
      {"a\x01" "b", "not an XML character at offset 4"},
      {"a\x1f" "b", "not an XML character at offset 4"},
      {"a<![CDATA[\x01]]>b", "not an XML character at offset 13"},
      {std::string_view("a\0b", 3), "not an XML character at offset 4"},
      {"a\xef\xbf\xbf" "b", "not an XML character at offset 4"},
      // Not UTF-8: a stray byte, an overlong form, an encoded surrogate, a cut sequence.
      {"a\xff" "b", "not an XML character at offset 4"},
      {"a\xc0\xaf" "b", "not an XML character at offset 4"},
      {"a\xed\xa0\x80" "b", "not an XML character at offset 4"},
      {"a\xe2\x82", "not an XML character at offset 4"},
      // Malformed references and entities that do not exist.
      {"a&foo;b", "undefined entity at offset 4"},
      {"a&#X41;b", "malformed character reference at offset 4"},
      {"a&#;b", "malformed character reference at offset 4"},
      {"a&#x41b", "malformed character reference at offset 4"},
      {"a & b", "malformed reference at offset 5"},
      // Markup that text cannot hold.
      {"a]]>b", "']]>' in text at offset 4"},
      {"<![CDATA[a", "unterminated CDATA section at offset 17"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextVerdict(c.text), c.verdict) << c.text;
    ExpectExpatRefuses("<t>" + std::string(c.text) + "</t>");
  }
}

// References to the control characters that XML 1.0 lacks are read by expat
// and std::from_chars, not by the reader's own digit loop, so the oracle
// holds its own view of them: each row names what a reader would read that
// lets its value wrap around 32 or 64 bits, or refuses lower-case hex digits
// or leading zeros, and the oracle does not.
TEST(XmlReader, ControlCharacterReferencesAreReadAsExpatReadsThem) {
  struct Case {
    std::string_view text;
    std::optional<std::string> read, wrong;  // nullopt: refused
  } cases[] = {
      {"&#1;&#x1F;&#x1f;", "\x01\x1f\x1f", std::nullopt},
      {"&#x0000000000000000000001F;&#00000000000000000000031;", "\x1f\x1f", std::nullopt},
      {"&#4294967297;", std::nullopt, "\x01"},
      {"&#x100000001;", std::nullopt, "\x01"},
      {"&#18446744073709551617;", std::nullopt, "\x01"},
      {"&#x1000000000000001F;", std::nullopt, "\x1f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const testing::ExpatDocument expat = testing::ExpatParse("<t>" + std::string(c.text) + "</t>");
    const auto oracle = expat.well_formed ? std::optional(expat.root.text) : std::nullopt;
    EXPECT_EQ(oracle, c.read);
    EXPECT_NE(oracle, c.wrong);
    const auto ours = TextRead(c.text);
    EXPECT_EQ(ours ? std::optional(*ours) : std::nullopt, c.read);
  }
}

TEST(XmlReader, DocumentsThatAreNotWellFormedAreRefusedWithTheirReason) {
  struct Case {
    std::string_view document, verdict;
  } cases[] = {
      // A document type declaration, with or without entities of its own.
      {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY ent \"victim\">]><r>&ent;</r>", "document type declaration at offset 21"},
      {"<!DOCTYPE r><r></r>", "document type declaration at offset 0"},
      {"<r><a>a</a><!-- a -- b --></r>", "'--' inside a comment at offset 18"},
      {"<r><a>a</a></r", "malformed end tag at offset 14"},
      {"<r><a>a</b></r>", "end tag does not match its start tag at offset 7"},
      {"<r><a>a</a>", "document ends inside an element at offset 11"},
      {"<r/><r/>", "content after the root element at offset 4"},
      {"<r/>trailing", "content after the root element at offset 4"},
      {"<r x='1' x='2'></r>", "duplicate attribute at offset 9"},
      {"<r><s3:a/></r>", "unbound namespace prefix at offset 4"},
      {"<r xmlns:p=''></r>", "namespace prefix undeclared at offset 0"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", "encoding other than UTF-8 at offset 0"},
      {" <?xml version=\"1.0\"?><r/>", "reserved processing instruction target at offset 3"},
      {"not xml", "text before the root element at offset 0"},
      {"   ", "no root element at offset 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Verdict(std::string(c.document)), c.verdict) << c.document;
    ExpectExpatRefuses(c.document);
  }
}

// Attributes are told apart by their expanded names. The refusal names the
// first repeat in the document, whatever order the names sort in and
// whatever else the tag holds (the filler).
TEST(XmlReader, AttributesAreDistinctByExpandedNameInShortAndLongTags) {
  struct Case {
    std::string attributes, verdict;
  } cases[] = {
      {"a='1' a='2'", "duplicate attribute at offset 9"},
      {"b='1' a='1' b='2' a='2'", "duplicate attribute at offset 15"},
      // Two prefixes, one namespace.
      {"xmlns:p='u' xmlns:q='u' p:a='1' q:a='2'", "duplicate attribute at offset 35"},
      {"xmlns:p='u' xmlns:p='v'", "duplicate attribute at offset 15"},
      {"xmlns:p='u' xmlns:q='v' p:a='1' q:a='2'", ""},
      {"xmlns:p='u' a='1' p:a='2'", ""},
      {"p:a='1'", "unbound namespace prefix at offset 3"},
      {"p:b='' a='1' a='2'", "unbound namespace prefix at offset 3"},
      {"a='1' a='2' p:b=''", "duplicate attribute at offset 9"},
  };
  for (const int filler : {0, 20}) {
    std::string more;
    for (int i = 0; i < filler; ++i) more += " f" + std::to_string(i) + "=''";
    for (const Case& c : cases) {
      EXPECT_EQ(Verdict("<r " + c.attributes + more + "/>"), c.verdict)
          << c.attributes << " and " << filler << " more";
    }
  }
}

// Names that all share one value of the standard library's string hash, as a
// hostile server can make them: told apart from one another, and a repeat
// refused where it stands, among attributes and declarations alike.
TEST(XmlReader, NamesWithOneHashAreToldApart) {
  const std::vector<std::string> names = testing::CollidingNames(8);
  for (const std::string& name : names) {
    ASSERT_EQ(std::hash<std::string_view>()(name), std::hash<std::string_view>()(names[0])) << name;
  }
  std::string attributes, declarations;
  for (const std::string& name : names) {
    attributes += " " + name + "=''";
    declarations += " xmlns:" + name + "='" + name + "'";
  }
  const auto repeat_at = [](const std::string& before) {
    return "duplicate attribute at offset " + std::to_string(before.size() + 1);
  };
  struct Case {
    std::string document, verdict;
  } cases[] = {
      {"<r" + attributes + "/>", ""},
      {"<r" + attributes + " " + names[37] + "=''/>", repeat_at("<r" + attributes)},
      {"<r" + declarations + " " + names[5] + ":a='' " + names[6] + ":a=''><" + names[63] +
           ":e/></r>",
       ""},
      {"<r" + declarations + " xmlns:" + names[20] + "='u'/>", repeat_at("<r" + declarations)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Verdict(c.document), c.verdict) << c.document.substr(0, 80);
    if (!c.verdict.empty()) ExpectExpatRefuses(c.document);
  }
}

// A declaration holds for its element and what is inside it, then the one it
// hid is in force again.
TEST(XmlReader, PrefixesAreBoundInTheirElementOnly) {
  struct Case {
    std::string document, verdict;
  } cases[] = {
      {"<r><e xmlns:p='u'/><p:x/></r>", "unbound namespace prefix at offset 20"},
      {"<r><e xmlns:p='u'></e><p:x/></r>", "unbound namespace prefix at offset 23"},
      {"<r xmlns:p='u' xmlns:q='v'><e xmlns:p='v' p:a='' q:a=''/></r>",
       "duplicate attribute at offset 49"},
      {"<r xmlns:p='u' xmlns:q='v'><e xmlns:p='v'/><f p:a='' q:a=''/><p:g/></r>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Verdict(c.document), c.verdict) << c.document;
}

}  // namespace
}  // namespace bucketcull::s3
