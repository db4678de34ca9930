#include <gtest/gtest.h>

#include "platform/environment.h"
#include "s3/curl_transport.h"
#include "s3/proxy_settings.h"

namespace bucketcull {
namespace {

// Every failure here happens before anything is sent, so no server is needed.
TEST(CurlTransport, RejectsBadHeadersAndUrlsBeforeSending) {
  struct Case {
    const char* url;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* message;
  } cases[] = {
      {"http://127.0.0.1:1/b",
       {{"host", "h"}, {"bad name", "v"}},
       "error parsing header name: invalid HTTP header name"},
      {"http://127.0.0.1:1/b", {{"", "v"}}, "error parsing header name: invalid HTTP header name"},
      {"http://127.0.0.1:1/b",
       {{"x-a", "line\r\nx-injected: 1"}},
       "error parsing header value: failed to parse header value"},
      {"http://127.0.0.1:1/b",
       {{"x-a", "del\x7f"}},
       "error parsing header value: failed to parse header value"},
      {"http:///b", {}, "error building request: invalid authority"},
      {"http://user@127.0.0.1:1/b", {}, "error building request: invalid authority"},
      {"http://\xc3\xa9/b", {}, "error building request: invalid authority"},
      {"http://h st/b", {}, "error building request: invalid authority"},
      {"http://[::1/b", {}, "error building request: Bad IPv6 address"},
      {"http://h:99999/b",
       {},
       "error building request: Port number was not a decimal number between 0 and 65535"},
  };
  s3::CurlTransport transport(std::nullopt, {});
  for (const auto& c : cases) {
    s3::HttpRequest request{"GET", c.url, c.headers, "", {}};
    auto response = transport.Send(request);
    ASSERT_FALSE(response) << c.message;
    EXPECT_EQ(response.error().message, c.message);
  }
}

TEST(CurlTransport, PlainHttpOnlyTransportRefusesHttps) {
  s3::CurlTransport transport(std::nullopt, {});
  auto response = transport.Send(s3::HttpRequest{"GET", "https://127.0.0.1:1/", {}, "", {}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "error building request: this client speaks plain HTTP only");
}

// Lower case first, empty as unset, and never HTTP_PROXY.
TEST(ProxySettings, ReadsTheVariablesAsCurlDoes) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    s3::ProxySettings expected;
  } cases[] = {
      {{}, {"", "", ""}},
      {{{"HTTPS_PROXY", "H"}, {"NO_PROXY", "N"}}, {"H", "", "N", "HTTPS_PROXY"}},
      {{{"https_proxy", "h"}, {"HTTPS_PROXY", "H"}, {"no_proxy", "n"}, {"NO_PROXY", "N"}},
       {"h", "", "n"}},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "H"}, {"no_proxy", ""}, {"NO_PROXY", "N"}},
       {"H", "", "N", "HTTPS_PROXY"}},
      {{{"HTTP_PROXY", "H"}, {"ALL_PROXY", "A"}, {"all_proxy", "a"}}, {"", "", ""}},
      {{{"http_proxy", "p"}, {"HTTP_PROXY", "H"}}, {"", "p", ""}},
  };
  for (const auto& c : cases) {
    const auto settings = s3::ReadProxySettings(MapEnvironment(c.env));
    EXPECT_EQ(settings.https, c.expected.https);
    EXPECT_EQ(settings.http, c.expected.http);
    EXPECT_EQ(settings.no_proxy, c.expected.no_proxy);
    EXPECT_EQ(settings.https_variable, c.expected.https_variable);
  }
}

// libcurl's reading of a proxy, checked before any request: what it refuses
// is named in its words, never by quoting the URL.
TEST(ProxyUrlProblem, RefusesWhatLibcurlCannotReadAsAProxy) {
  struct Case {
    const char* url;
    std::optional<std::string> problem;
  } cases[] = {
      {"http://127.0.0.1:3128", std::nullopt},
      {"127.0.0.1:3128", std::nullopt},  // http is guessed
      {"https://user:p%40ss@proxy.example:443/", std::nullopt},
      {"HTTP://[::1]:8080", std::nullopt},
      {"socks5h://127.0.0.1:1080", std::nullopt},
      {"http://user:secret@127.0.0.1:99999",
       "Port number was not a decimal number between 0 and 65535"},
      {"ftp://user:secret@127.0.0.1:21",
       "the scheme ftp is no proxy's; libcurl takes http, https, socks4, socks4a, socks5 and "
       "socks5h"},
      // A host name starting "ftp." makes libcurl guess that scheme.
      {"ftp.example:3128",
       "the scheme ftp (guessed from the host name) is no proxy's; libcurl takes http, https, "
       "socks4, socks4a, socks5 and socks5h"},
      {"http://user:secret@127.0.0.1 x:3128", "Bad hostname"},
      {"http://user:secret@[::1:3128", "Bad IPv6 address"},
      {"http://", "No host part in the URL"},
      {"http://us%00er:secret@127.0.0.1:3128",
       "URL decode error, most likely because of rubbish in the input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s3::ProxyUrlProblem(c.url), c.problem) << c.url;
  }
}

}  // namespace
}  // namespace bucketcull
