// The XML reader on its own: what it accepts, and each refusal with its
// reason and the offset where it was seen.

#include <gtest/gtest.h>

#include <string>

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

// Attributes are told apart by their expanded names, pair by pair in a short
// tag and by hash in a long one: both must find the same duplicates.
TEST(XmlReader, AttributesAreDistinctByExpandedNameInShortAndLongTags) {
  struct Case {
    std::string attributes, verdict;
  } cases[] = {
      {"a='1' a='2'", "duplicate attribute at offset 9"},
      // Two prefixes, one namespace.
      {"xmlns:p='u' xmlns:q='u' p:a='1' q:a='2'", "duplicate attribute at offset 35"},
      {"xmlns:p='u' xmlns:p='v'", "duplicate attribute at offset 15"},
      {"xmlns:p='u' xmlns:q='v' p:a='1' q:a='2'", ""},
      {"xmlns:p='u' a='1' p:a='2'", ""},
      {"p:a='1'", "unbound namespace prefix at offset 3"},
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
