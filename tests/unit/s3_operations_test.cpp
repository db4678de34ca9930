// ListObjectsV2 and DeleteObjects: the requests as built and the documents as
// read, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expat_reference.h"
#include "s3/delete_objects.h"
#include "s3/list_objects.h"

namespace bucketcull::s3 {
namespace {

using Query = std::map<std::string, std::optional<std::string>>;

TEST(ListObjectsV2Request, QueryHoldsExactlyTheListingFields) {
  struct Case {
    std::optional<std::string_view> prefix, token;
    Query query;
  } cases[] = {
      {std::nullopt, std::nullopt, {{"list-type", "2"}, {"max-keys", "1000"}}},
      // A prefix given empty is still sent.
      {"", std::nullopt, {{"list-type", "2"}, {"max-keys", "1000"}, {"prefix", ""}}},
      {"logs/",
       "tok 1",
       {{"continuation-token", "tok 1"},
        {"list-type", "2"},
        {"max-keys", "1000"},
        {"prefix", "logs/"}}},
  };
  for (const auto& c : cases) {
    const OutgoingRequest request = BuildListObjectsV2(
        {.bucket = "my-bucket", .prefix = c.prefix, .continuation_token = c.token});
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/my-bucket");
    EXPECT_EQ(request.query, c.query) << c.prefix.value_or("(none)");
    EXPECT_TRUE(request.headers.empty());
    EXPECT_FALSE(request.payload);
  }
}

std::string Page(std::string_view contents) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                     R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)") +
         std::string(contents) + "</ListBucketResult>";
}

std::string Object(std::string_view key_xml) {
  return "<Contents><Key>" + std::string(key_xml) + "</Key><Size>1</Size></Contents>";
}

TEST(ListObjectsV2Page, KeysAreTheExactTextOfTheirElement) {
  struct Case {
    std::string_view xml, key;
  } cases[] = {
      // A raw carriage return stays one: normalising it would name another object.
      {"a\rb", "a\rb"},
      {"a\r\nb\n", "a\r\nb\n"},
      {"   ", "   "},
      {" \t lead and trail \t ", " \t lead and trail \t "},
      {"a&amp;b&lt;c&gt;d&quot;e&apos;f&#13;g&#x41;&#233;", "a&b<c>d\"e'f\rgA\xc3\xa9"},
      // Control characters, which S3 lists by reference, are the characters named.
      {"a&#x1;b&#31;&#x0b;&#x7f;", "a\x01" "b\x1f\x0b\x7f"},
      {"caf\xc3\xa9/\xe2\x82\xac", "caf\xc3\xa9/\xe2\x82\xac"},
      // Split over several nodes: joined, whitespace beside CDATA kept.
      {"a<![CDATA[<b>&amp;]]>c", "a<b>&amp;c"},
      {"  <![CDATA[x]]>", "  x"},
      {"<![CDATA[]]>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto parsed = ListObjectsV2Page::Parse(Page(Object(c.xml)));
    ASSERT_TRUE(parsed) << c.xml << ": " << parsed.error().message;
    // Keys view into the page; they must survive moving it.
    const ListObjectsV2Page page = std::move(*parsed);
    ASSERT_EQ(page.objects().size(), 1u) << c.xml;
    EXPECT_EQ(page.objects()[0].key, c.key) << c.xml;
  }
}

TEST(ListObjectsV2Page, ReadsObjectsInOrderWithOptionalKeyAndSize) {
  const std::string body = Page(
      "<Name>b</Name><IsTruncated>true</IsTruncated>"
      "<Contents><Key>one</Key><LastModified>2024-05-17T10:00:00.000Z</LastModified>"
      "<ETag>\"x\"</ETag><Size>9223372036854775807</Size><StorageClass>STANDARD</StorageClass>"
      "</Contents>"
      "<Contents><Size>5</Size></Contents>"
      "<Contents><Key>no-size</Key></Contents>"
      "<Contents><Key>negative</Key><Size>-9223372036854775808</Size></Contents>"
      "<NextContinuationToken>1/a+b=</NextContinuationToken>");
  auto page = ListObjectsV2Page::Parse(body);
  ASSERT_TRUE(page) << page.error().message;
  const auto objects = page->objects();
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[0].key, "one");
  EXPECT_EQ(objects[0].size, INT64_MAX);
  EXPECT_EQ(objects[1].key, std::nullopt);
  EXPECT_EQ(objects[1].size, 5);
  EXPECT_EQ(objects[2].key, "no-size");
  EXPECT_EQ(objects[2].size, std::nullopt);
  EXPECT_EQ(objects[3].size, INT64_MIN);
  EXPECT_EQ(page->next_continuation_token(), "1/a+b=");
}

TEST(ListObjectsV2Page, IndentedDocumentsReadTheSame) {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult>\n  <Contents>\n"
      "    <Key> k </Key>\n    <Size>\n 3 \n</Size>\n  </Contents>\n"
      "  <NextContinuationToken>t</NextContinuationToken>\n</ListBucketResult>\n";
  auto page = ListObjectsV2Page::Parse(body);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->objects().size(), 1u);
  EXPECT_EQ(page->objects()[0].key, " k ");
  EXPECT_EQ(page->objects()[0].size, 3);
  EXPECT_EQ(page->next_continuation_token(), "t");
}

// Only a page that says it is truncated needs a token; one that says
// nothing, or that it is complete, ends the listing.
TEST(ListObjectsV2Page, EmptyBodyAndEmptyResultHaveNoObjectsAndNoToken) {
  for (const std::string& body :
       {std::string(), Page(""), Page("<IsTruncated>false</IsTruncated>"),
        Page("<IsTruncated> 0 </IsTruncated>"), Page("<IsTruncated>\r\n\tfalse\n</IsTruncated>")}) {
    auto page = ListObjectsV2Page::Parse(body);
    ASSERT_TRUE(page) << body;
    EXPECT_TRUE(page->objects().empty());
    EXPECT_EQ(page->next_continuation_token(), std::nullopt);
  }
}

// Every one of these would name an object the service never listed, or hide
// what the page says; each is refused with its reason, and expat, a
// conforming parser, agrees that the document is not one the program may
// read. Documents that are not well-formed at all are the reader's own cases
// (xml_reader_test.cpp); these are the pages whose meaning is in doubt.
TEST(ListObjectsV2Page, HostileDocumentsAreParseFailures) {
  struct Case {
    std::string body, reason;
  } cases[] = {
      // An element inside a text field.
      {Page(Object("vic<x>zzz</x>tim")), "element inside a text field at offset 122"},
      {Page(Object("vic<x/>tim")), "element inside a text field at offset 122"},
      {Page("<Contents><Key>a</Key><Size>1<b/></Size></Contents>"), "element inside a text field at offset 133"},
      {Page("<NextContinuationToken>t<x/></NextContinuationToken>"), "element inside a text field at offset 128"},
      // A field given twice.
      {Page("<Contents><Key>a</Key><Key>b</Key></Contents>"), "Contents with two Key elements"},
      {Page("<Contents><Key>a</Key><Size>1</Size><Size>2</Size></Contents>"), "Contents with two Size elements"},
      {Page("<NextContinuationToken>a</NextContinuationToken>"
            "<NextContinuationToken>b</NextContinuationToken>"),
       "two NextContinuationToken elements"},
      {Page("<IsTruncated>true</IsTruncated><IsTruncated>true</IsTruncated>"
            "<NextContinuationToken>a</NextContinuationToken>"),
       "two IsTruncated elements"},
      {Page("<IsTruncated>tr<x/>ue</IsTruncated>"), "element inside a text field at offset 119"},
      // More follows, but the page gives no way to ask for it: ending here would
      // pass part of the bucket off as all of it.
      {Page("<IsTruncated>true</IsTruncated>" + Object("a")),
       "the page says the listing is truncated but gives no continuation token"},
      {Page("<IsTruncated>\n 1 </IsTruncated>"),
       "the page says the listing is truncated but gives no continuation token"},
      // Not an XML boolean, token or not: taken for false, the first would end
      // the listing early.
      {Page("<IsTruncated>TRUE</IsTruncated>"), "IsTruncated is not a boolean: TRUE"},
      {Page("<IsTruncated>True</IsTruncated><NextContinuationToken>t</NextContinuationToken>"),
       "IsTruncated is not a boolean: True"},
      {Page("<IsTruncated>yes</IsTruncated>"), "IsTruncated is not a boolean: yes"},
      {Page("<IsTruncated></IsTruncated>"), "IsTruncated is not a boolean: "},
      {Page("<IsTruncated>t rue</IsTruncated>"), "IsTruncated is not a boolean: t rue"},
      // Not well-formed, or not namespace-well-formed, around the page's fields.
      {Page(Object("a&#x110000;b")), "reference to a character XML does not allow at offset 120"},
      {Page("<Contents><Key>a</Key><!-- a -- b --></Contents>"), "'--' inside a comment at offset 133"},
      {Page("<Contents><Key>a</key></Contents>"), "end tag does not match its start tag at offset 120"},
      {Page("<Contents><Key>a</Key>"), "end tag does not match its start tag at offset 126"},
      {Page(Object("a")) + "<ListBucketResult/>", "content after the root element at offset 170"},
      {"<ListBucketResult><s3:Contents><s3:Key>a</s3:Key></s3:Contents></ListBucketResult>", "unbound namespace prefix at offset 19"},
      // Sizes that are not signed 64-bit integers.
      {Page("<Contents><Key>a</Key><Size>12a</Size></Contents>"), "Size is not a 64-bit integer: 12a"},
      {Page("<Contents><Key>a</Key><Size></Size></Contents>"), "Size is not a 64-bit integer: "},
      {Page("<Contents><Key>a</Key><Size>9223372036854775808</Size></Contents>"), "Size is not a 64-bit integer: 9223372036854775808"},
      {Page("<Contents><Key>a</Key><Size>+-1</Size></Contents>"), "Size is not a 64-bit integer: +-1"},
      // Not a page at all.
      {"<Error><Code>NoSuchBucket</Code></Error>", "unexpected root element Error"},
      {"not xml", "text before the root element at offset 0"},
  };
  for (const auto& c : cases) {
    auto page = ListObjectsV2Page::Parse(c.body);
    ASSERT_FALSE(page) << c.body;
    EXPECT_EQ(page.error().message, "Failed to parse ListObjectsV2 response: " + c.reason)
        << c.body;
    const testing::ExpatDocument expat = testing::ExpatParse(c.body);
    EXPECT_TRUE(!expat.well_formed || expat.refused_on_purpose ||
                !testing::ReferenceListPage(expat.root, std::nullopt))
        << c.body;
  }
}

TEST(ListObjectsV2Page, ElementsAnyPrefixCommentsAndCdataReadAsTheirMeaning) {
  struct Case {
    std::string body;
    std::string key;
  } cases[] = {
      // A CDATA section or comment may hold text that would be malformed elsewhere.
      {Page(Object("<![CDATA[&#0;]]>")), "&#0;"},
      {Page(Object("a<!-- &#0; <x> -->b")), "ab"},
      {Page(Object("a<?pi &#0; ?>b")), "ab"},
      {Page(Object("&#x10FFFF;&#xE000;&#9;")), "\xf4\x8f\xbf\xbf\xee\x80\x80\t"},
      {"<s3:ListBucketResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
       "<s3:Contents><s3:Key>k</s3:Key><s3:Size>1</s3:Size></s3:Contents>"
       "</s3:ListBucketResult>",
       "k"},
      // Attribute values take control characters by reference as texts do.
      {"<ListBucketResult a='&#x1;' xmlns:p='u&#2;'><Contents><Key>k</Key></Contents>"
       "</ListBucketResult>",
       "k"},
      {"\xef\xbb\xbf<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n<!-- c -->"
       "<ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult>\n<!-- c -->\n",
       "k"},
  };
  for (const auto& c : cases) {
    auto page = ListObjectsV2Page::Parse(c.body);
    ASSERT_TRUE(page) << c.body << ": " << page.error().message;
    ASSERT_EQ(page->objects().size(), 1u) << c.body;
    EXPECT_EQ(page->objects()[0].key, c.key) << c.body;
  }
}

TEST(ListObjectsV2Page, AKeyOutsideThePrefixEndsTheListing) {
  const std::string body = Page(Object("logs/a") + Object("etc/passwd"));
  auto page = ListObjectsV2Page::Parse(body, "logs/");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message,
            "Failed to parse ListObjectsV2 response: a listed key lies outside the prefix logs/: "
            "etc/passwd");
  EXPECT_FALSE(ListObjectsV2Page::Parse(Page(Object("important")), "logs/"));
  EXPECT_TRUE(ListObjectsV2Page::Parse(body, ""));
  EXPECT_TRUE(ListObjectsV2Page::Parse(body));
  // An object without a key names nothing and is skipped as before.
  EXPECT_TRUE(ListObjectsV2Page::Parse(Page("<Contents><Size>1</Size></Contents>"), "logs/"));
}

// Encoded keys would name other objects ("a%20b" for "a b"); the request
// never asks for them, so a page that declares them is refused whole, before
// any of its keys is used, wherever the declaration stands.
TEST(ListObjectsV2Page, APageDeclaringEncodedKeysIsRefused) {
  for (const std::string& body :
       {Page("<EncodingType>url</EncodingType>" + Object("logs/a%20b")),
        Page(Object("logs/a%20b") + "<EncodingType/>"),
        Page("<s3:EncodingType xmlns:s3='u'>none</s3:EncodingType>")}) {
    auto page = ListObjectsV2Page::Parse(body);
    ASSERT_FALSE(page) << body;
    EXPECT_EQ(page.error().message,
              "Failed to parse ListObjectsV2 response: the page declares an EncodingType, which "
              "was never asked for")
        << body;
  }
}

TEST(ListObjectsV2Page, FailureSaysWhatAndWhere) {
  auto page = ListObjectsV2Page::Parse(Page(Object("a&#0;b")));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message,
            "Failed to parse ListObjectsV2 response: reference to a character XML does not allow "
            "at offset 120");
}

TEST(DeleteObjectsRequest, BodyAndContentMd5ForKeysAAndBAmpC) {
  const OutgoingRequest request = BuildDeleteObjects({.bucket = "my-bucket", .keys = {"a", "b&c"}});
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/my-bucket");
  EXPECT_EQ(request.query, (Query{{"delete", std::nullopt}}));
  EXPECT_EQ(request.payload,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Delete><Object><Key>a</Key></Object>"
            "<Object><Key>b&amp;c</Key></Object><Quiet>true</Quiet></Delete>");
  ASSERT_TRUE(request.headers.contains("content-md5"));
  EXPECT_EQ(request.headers.at("content-md5"),
            std::vector<std::string>{"MiYoWi5yUs/gFF1Ujg/qig=="});
}

TEST(DeleteObjectsRequest, KeyEscaping) {
  struct Case {
    std::string_view key, xml;
  } cases[] = {
      {"<&>\"'", "&lt;&amp;>\"'"},
      // A raw CR would reach the service as a line feed.
      {"a\rb\r\n", "a&#13;b&#13;\n"},
      // Control characters cannot appear raw at all; tab and line feed can.
      {"a\x01" "b\x0b\x1f\t\n", "a&#x1;b&#xB;&#x1F;\t\n"},
      // "]]>" is not allowed in text; only its ">" changes.
      {"x]]>y]>z]]]>", "x]]&gt;y]>z]]]&gt;"},
      {"]]>", "]]&gt;"},
      {" \t sp/ace//\xc3\xa9 ", " \t sp/ace//\xc3\xa9 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildDeleteObjectsBody({c.key}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Delete><Object><Key>" +
                  std::string(c.xml) + "</Key></Object><Quiet>true</Quiet></Delete>")
        << c.key;
  }
}

TEST(DeleteObjectsOutput, ErrorEntriesDirectlyUnderTheRoot) {
  auto output = ParseDeleteObjectsOutput(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<DeleteResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Deleted><Key>gone</Key></Deleted>"
      "<Error><Key>k1</Key><Code>AccessDenied</Code><Message>Access Denied</Message>"
      "<VersionId>v</VersionId></Error>"
      "<Error><Code>InternalError</Code></Error>"
      "<Error></Error>"
      "<Error><Code>C</Code><Message></Message></Error>"
      "<Other><Error><Code>nested</Code></Error></Other>"
      "</DeleteResult>");
  ASSERT_TRUE(output) << output.error().message;
  ASSERT_TRUE(output->errors);
  const auto& errors = *output->errors;
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0].key, "k1");
  EXPECT_EQ(errors[0].code, "AccessDenied");
  EXPECT_EQ(errors[0].message, "Access Denied");
  EXPECT_EQ(errors[0].version_id, "v");
  EXPECT_EQ(errors[1].message, std::nullopt);
  EXPECT_EQ(errors[1].code, "InternalError");
  EXPECT_EQ(errors[2].code, std::nullopt);
  EXPECT_EQ(errors[2].message, std::nullopt);
  EXPECT_EQ(errors[3].message, "");
}

TEST(DeleteObjectsOutput, ResponsesWithoutErrorList) {
  for (const std::string_view body : {
           "",
           "<DeleteResult><Deleted><Key>a</Key></Deleted></DeleteResult>",
           // The root itself does not count, only elements below it: a 2xx
           // error document never reaches this reader (IsErrorResponse).
           "<Error><Code>AccessDenied</Code><Message>m</Message></Error>",
       }) {
    auto output = ParseDeleteObjectsOutput(body);
    ASSERT_TRUE(output) << body;
    EXPECT_FALSE(output->errors) << body;
  }
}

TEST(DeleteObjectsOutput, ErrorsAreFoundByLocalNameAndTextsJoined) {
  auto output = ParseDeleteObjectsOutput(
      "<s3:DeleteResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\"><s3:Error>"
      "<s3:Key>k</s3:Key><s3:Code>Access<!-- -->Denied</s3:Code>"
      "<s3:Message>Access <![CDATA[Denied]]></s3:Message></s3:Error></s3:DeleteResult>");
  ASSERT_TRUE(output) << output.error().message;
  ASSERT_TRUE(output->errors);
  ASSERT_EQ(output->errors->size(), 1u);
  EXPECT_EQ((*output->errors)[0].code, "AccessDenied");
  EXPECT_EQ((*output->errors)[0].message, "Access Denied");
}

// A response that cannot be read fails its batch: it must never pass for one
// without errors.
TEST(DeleteObjectsOutput, HostileResponsesAreParseFailures) {
  struct Case {
    std::string body, reason;
  } cases[] = {
      {"<DeleteResult>", "document ends inside an element at offset 14"},
      {"<DeleteResult></DeleteResult><DeleteResult><Error><Code>AccessDenied</Code></Error>"
       "</DeleteResult>",
       "content after the root element at offset 29"},
      {"<DeleteResult></DeleteResult><Error><Code>AccessDenied</Code></Error>", "content after the root element at offset 29"},
      {"<DeleteResult></DeleteResult>junk", "content after the root element at offset 29"},
      {"<DeleteResult><Error><Code>Access<x/>Denied</Code></Error></DeleteResult>", "element inside a text field at offset 33"},
      {"<DeleteResult><Error><Code>A</Code><Code>B</Code></Error></DeleteResult>", "Error with two Code elements"},
      {"<DeleteResult><Error><Message>&foo;</Message></Error></DeleteResult>", "undefined entity at offset 30"},
      {"<DeleteResult><Error><Message>&#xD800;</Message></Error></DeleteResult>", "reference to a character XML does not allow at offset 30"},
      {"<DeleteResult><s3:Error><Code>A</Code></s3:Error></DeleteResult>", "unbound namespace prefix at offset 15"},
      {"<!DOCTYPE d><DeleteResult></DeleteResult>", "document type declaration at offset 0"},
      {"<DeleteResult>\xff</DeleteResult>", "not an XML character at offset 14"},
  };
  for (const auto& c : cases) {
    auto output = ParseDeleteObjectsOutput(c.body);
    ASSERT_FALSE(output) << c.body;
    EXPECT_EQ(output.error().message, "Failed to parse DeleteObjects response: " + c.reason)
        << c.body;
    const testing::ExpatDocument expat = testing::ExpatParse(c.body);
    EXPECT_TRUE(!expat.well_formed || expat.refused_on_purpose ||
                !testing::ReferenceDeleteResponse(expat.root))
        << c.body;
  }
}

}  // namespace
}  // namespace bucketcull::s3
