// ListObjectsV2 and DeleteObjects: the requests as built and the documents as
// read, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ListObjectsV2Page, EmptyBodyAndEmptyResultHaveNoObjectsAndNoToken) {
  for (const std::string& body : {std::string(), Page("<IsTruncated>true</IsTruncated>")}) {
    auto page = ListObjectsV2Page::Parse(body);
    ASSERT_TRUE(page) << body;
    EXPECT_TRUE(page->objects().empty());
    EXPECT_EQ(page->next_continuation_token(), std::nullopt);
  }
}

TEST(ListObjectsV2Page, UnreadableDocumentsAreParseFailures) {
  const std::string cases[] = {
      Page("<Contents><Key>a</Key><Size>12a</Size></Contents>"),
      Page("<Contents><Key>a</Key><Size></Size></Contents>"),
      Page("<Contents><Key>a</Key><Size>9223372036854775808</Size></Contents>"),
      Page("<Contents><Key>a</Key><Size>+-1</Size></Contents>"),
      Page("<Contents><Key>a</Key>"),
      // Would be read as a NUL that cuts the key short, naming the object "a".
      Page(Object("a&#0;b")),
      Page(Object("a&#x00;b")),
      "<Error><Code>NoSuchBucket</Code></Error>",
      "not xml",
      "   ",
  };
  for (const auto& body : cases) EXPECT_FALSE(ListObjectsV2Page::Parse(body)) << body;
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
           // The root itself does not count, only elements below it.
           "<Error><Code>AccessDenied</Code><Message>m</Message></Error>",
       }) {
    auto output = ParseDeleteObjectsOutput(body);
    ASSERT_TRUE(output) << body;
    EXPECT_FALSE(output->errors) << body;
  }
  EXPECT_FALSE(ParseDeleteObjectsOutput("<DeleteResult>"));
}

}  // namespace
}  // namespace bucketcull::s3
