#include <gtest/gtest.h>

#include "s3/http.h"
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
  struct Case {
    std::string_view text;
    bool keep_slash;
    std::string_view encoded;
  } cases[] = {
      {" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
       "abcdefghijklmnopqrstuvwxyz{|}~",
       false,
       "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40"
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~"},
      {std::string_view("\x00\x01\t\n\r\x1f\x7f\x80\xc3\xa9\xff", 11), false,
       "%00%01%09%0A%0D%1F%7F%80%C3%A9%FF"},
      {"", false, ""},
      {"a/b", true, "a/b"},
      {"a/b", false, "a%2Fb"},
      {"/a b//c+", true, "/a%20b//c%2B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UriEncode(c.text, c.keep_slash), c.encoded) << c.text;
  }
}

TEST(UrlAuthority, EndsAtPathQueryOrFragment) {
  struct Case {
    const char* url;
    const char* authority;
  } cases[] = {
      {"http://127.0.0.1:9000/b?list-type=2", "127.0.0.1:9000"},
      {"http://[::1]:8080/v1/credentials", "[::1]:8080"},
      {"https://h", "h"},
      {"http://h?a=/b", "h"},
      {"http://h#/b", "h"},
      // Kept whole; the callers refuse it.
      {"http://user@127.0.0.1/", "user@127.0.0.1"},
      {"http:///b", ""},
      {"127.0.0.1:9000/b", ""},  // no scheme
      {"h/x://y/b", "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlAuthority(c.url), c.authority) << c.url;
}

// Whatever comes before the last "@" of each URL is hidden, however
// malformed the URL: a password may hold any of "/@: ".
TEST(WithoutUserInfo, HidesEverythingBeforeTheLastAtOfEachUrl) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://user:secret@127.0.0.1:99999", "http://***@127.0.0.1:99999"},
      {"user:secret@127.0.0.1:3128", "***@127.0.0.1:3128"},
      {"http://us%40er:s%2Fe@c@h:1/", "http://***@h:1/"},
      {"http://user:se/cr et@h", "http://***@h"},
      {"http://user:secret@[::1", "http://***@[::1"},
      {"Unsupported proxy 'https://u:secret@h:1', libcurl is built without the HTTPS-proxy "
       "support.",
       "Unsupported proxy 'https://***@h:1', libcurl is built without the HTTPS-proxy support."},
      {"'http://a:b@h' and 'socks5://c:d@i'", "'http://***@h' and 'socks5://***@i'"},
      {"Failed to connect to 127.0.0.1 port 9: Connection refused",
       "Failed to connect to 127.0.0.1 port 9: Connection refused"},
      {"http://127.0.0.1:9/path", "http://127.0.0.1:9/path"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutUserInfo(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace bucketcull::s3
