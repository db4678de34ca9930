#include <gtest/gtest.h>

#include "s3/outgoing_request.h"

namespace bucketcull::s3 {
namespace {

TEST(CompleteRequest, EndpointAndPathBecomeUrl) {
  struct Case {
    const char* endpoint;
    const char* path;
    const char* url;
    const char* host;
  } cases[] = {
      // No scheme: TLS, host and port kept.
      {"127.0.0.1:9000", "/b", "https://127.0.0.1:9000/b", "127.0.0.1:9000"},
      {"s3.dualstack.eu-north-1.amazonaws.com", "/b",
       "https://s3.dualstack.eu-north-1.amazonaws.com/b", "s3.dualstack.eu-north-1.amazonaws.com"},
      {"http://127.0.0.1:9000", "/b", "http://127.0.0.1:9000/b", "127.0.0.1:9000"},
      // Only the exact lower-case "http://" means plain HTTP.
      {"HTTP://127.0.0.1:9000", "/b", "https://127.0.0.1:9000/b", "127.0.0.1:9000"},
      {"Http://h", "/b", "https://h/b", "h"},
      {"ftp://h", "/b", "https://h/b", "h"},
      {"https://h:8443", "/b", "https://h:8443/b", "h:8443"},
      // A path after the host is a prefix of every request path.
      {"https://h/base", "/b", "https://h/base/b", "h"},
      {"https://h/", "/b", "https://h//b", "h"},
      {"http://h/a b/", "/b", "http://h/a%20b//b", "h"},
      {"h/x://y", "/b", "https://y/b", "y"},  // the first "://" anywhere ends the scheme
      // Bucket names are encoded byte by byte; "/" stays.
      {"http://h", "/my bucket+1", "http://h/my%20bucket%2B1", "h"},
      {"http://h", "/b\xc3\xa9~._-", "http://h/b%C3%A9~._-", "h"},
      {"http://h", "/..", "http://h/..", "h"},
      // Without a request path the prefix goes out unencoded, or "/".
      {"http://h", "", "http://h/", "h"},
      {"http://h/a b", "", "http://h/a b", "h"},
  };
  for (const auto& c : cases) {
    OutgoingRequest request;
    request.method = "GET";
    request.path = c.path;
    CompleteRequest(request, Region{"us-east-1", c.endpoint});
    EXPECT_EQ(request.url, c.url) << c.endpoint << " " << c.path;
    EXPECT_EQ(request.headers["host"], std::vector<std::string>{c.host}) << c.endpoint;
  }
}

TEST(CompleteRequest, QueryIsSortedAndEncodedLikeThePathButWithSlashes) {
  struct Case {
    std::map<std::string, std::optional<std::string>> query;
    const char* canonical;
  } cases[] = {
      {{}, ""},
      {{{"list-type", "2"}, {"max-keys", "1000"}, {"prefix", "a/b c"}},
       "list-type=2&max-keys=1000&prefix=a%2Fb%20c"},
      {{{"prefix", "x+y=z&\xc3\xa9~"}, {"continuation-token", "1/AbC+=="}},
       "continuation-token=1%2FAbC%2B%3D%3D&prefix=x%2By%3Dz%26%C3%A9~"},
      {{{"delete", std::nullopt}}, "delete="},
      {{{"prefix", ""}}, "prefix="},
      // Byte order, not alphabetical order ignoring case.
      {{{"b", "1"}, {"B", "2"}, {"a b", "3"}}, "B=2&a%20b=3&b=1"},
  };
  for (const auto& c : cases) {
    OutgoingRequest request;
    request.method = "GET";
    request.path = "/bucket";
    request.query = c.query;
    CompleteRequest(request, Region{"r", "http://127.0.0.1:1"});
    EXPECT_EQ(request.canonical_query, c.canonical);
    EXPECT_EQ(request.canonical_path, "/bucket");
    const std::string expected_url =
        std::string("http://127.0.0.1:1/bucket") + (*c.canonical ? "?" : "") + c.canonical;
    EXPECT_EQ(request.url, expected_url);
  }
}

TEST(CompleteRequest, SetsHostContentTypeAndLength) {
  using Values = std::vector<std::string>;
  OutgoingRequest get;
  get.method = "GET";
  get.path = "/b";
  get.AddHeader("Host", "stale");
  get.AddHeader("Content-Length", "99");
  CompleteRequest(get, Region{"r", "http://127.0.0.1:9000"});
  EXPECT_EQ(get.headers, (std::map<std::string, Values>{
                             {"content-length", {"0"}},
                             {"content-type", {"application/octet-stream"}},
                             {"host", {"127.0.0.1:9000"}},
                         }));

  OutgoingRequest post;
  post.method = "POST";
  post.path = "/b";
  post.payload = "<Delete/>";
  post.AddHeader("Content-Type", "application/xml");
  post.AddHeader("Content-MD5", "x");
  post.AddHeader("content-md5", "y");
  CompleteRequest(post, Region{"r", "h"});
  EXPECT_EQ(post.headers, (std::map<std::string, Values>{
                              {"content-length", {"9"}},
                              {"content-md5", {"x", "y"}},
                              {"content-type", {"application/xml"}},
                              {"host", {"h"}},
                          }));
}

TEST(UriEncode, KeepsOnlyUnreservedBytes) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string encoded = UriEncode(all, /*keep_slash=*/false);
  std::string expected;
  for (int c = 0; c < 256; ++c) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      expected.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      expected += buf;
    }
  }
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ(UriEncode("a/b", /*keep_slash=*/true), "a/b");
  EXPECT_EQ(UriEncode("a/b", /*keep_slash=*/false), "a%2Fb");
}

}  // namespace
}  // namespace bucketcull::s3
