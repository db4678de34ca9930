#ifndef BUCKETCULL_S3_HTTP_H_
#define BUCKETCULL_S3_HTTP_H_

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "s3/failure.h"

namespace bucketcull::s3 {

struct HttpRequest {
  std::string method;
  std::string url;
  // Sent in this order, names as given.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
  // Zero: no limit.
  std::chrono::milliseconds timeout{0};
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

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_HTTP_H_
