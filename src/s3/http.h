#ifndef BUCKETCULL_S3_HTTP_H_
#define BUCKETCULL_S3_HTTP_H_

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bucketcull::s3 {

// Header names, in requests and responses alike, are compared in ASCII
// lower case: the transport lower-cases every response header name it
// receives, so a lookup compares names as they are.

// A complete HTTP response as received.
struct BufferedResponse {
  int status = 0;
  // In the order received; names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The request could not be built or sent, or its response not received.
struct DispatchFailure {
  std::string message;
};

// A header name is an HTTP token: letters, digits and !#$%&'*+-.^_`|~.
bool IsValidHeaderName(std::string_view name);

// Bytes a header value may hold: tab, visible ASCII and space, and any byte
// from 0x80 up.
bool IsValidHeaderValue(std::string_view value);

// URLs are taken apart the way requests are addressed, not by a full URL
// parser: the scheme ends at the first "://" anywhere in the text.
//
// The text after the first "://"; none when there is no "://".
std::optional<std::string_view> AfterScheme(std::string_view url);

// The authority: the text after the scheme up to the first "/", "?" or "#"
// (host and port, and user information when given); empty when there is no
// scheme.
std::string_view UrlAuthority(std::string_view url);

// True when `url` starts with "https://" in any case: it needs TLS.
bool IsHttpsUrl(std::string_view url);

// `text` with the user information of every URL in it hidden, for a message:
// the text is cut at each "://", and in each piece everything before its last
// "@" becomes "***" ("http://***@proxy:3128"; a URL without a scheme is one
// piece). It hides too much rather than too little: a text that quotes a
// malformed URL cannot tell where its user information ends (a password may
// hold "/", "@" or a space). Every failure text that may quote a URL,
// libcurl's own words included, passes through here.
std::string WithoutUserInfo(std::string_view text);

struct HttpRequest {
  // GET sends no body; any other method sends `body`, empty or not.
  std::string method;
  std::string url;
  // Sent in this order, names as given.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
  // Zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Called once, when the connection (and a proxy's tunnel) is ready, right
  // before the request's first byte is written; none when null.
  void (*going_out)() = nullptr;
};

// Carries one HTTP exchange at a time. Failures come back as DispatchFailure
// with their full message ("Error during dispatch: ...", "Error obtaining
// body: Error obtaining chunk: ...", "error building request: ...",
// "error parsing header name: ...", "error parsing header value: ...").
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  [[nodiscard]] virtual std::expected<BufferedResponse, DispatchFailure> Send(
      const HttpRequest& request) = 0;
};

// Makes a fresh transport; `https` when its URLs need TLS.
using HttpTransportFactory = std::function<std::unique_ptr<HttpTransport>(bool https)>;

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_HTTP_H_
