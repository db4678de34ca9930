#ifndef BUCKETCULL_S3_OUTGOING_REQUEST_H_
#define BUCKETCULL_S3_OUTGOING_REQUEST_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bucketcull::s3 {

// Where requests go: `name` is only the signing region, `endpoint` only yields
// scheme, host and path prefix. Both verbatim from the command line.
struct Region {
  std::string name;
  std::string endpoint;
};

// One request on its way to the service.
struct OutgoingRequest {
  std::string method;  // "GET" or "POST"
  std::string path;    // "/" + bucket
  // Names are lower-cased on the way in; a map keeps them ordered by name.
  std::map<std::string, std::vector<std::string>> headers;
  // Ordered by name in byte order; a parameter without a value is sent "name=".
  std::map<std::string, std::optional<std::string>> query;
  std::optional<std::string> payload;

  // Filled in when the request is completed.
  std::string canonical_path;
  std::string canonical_query;
  std::string url;

  // Appends a value under the lower-cased name.
  void AddHeader(std::string_view name, std::string value);
  // Replaces every value under the lower-cased name.
  void SetHeader(std::string_view name, std::string value);
  bool HasHeader(std::string_view name) const;
};

// The endpoint text taken apart: scheme "http" only for a leading lower-case
// "http://", the host (with any port), and the path after the host.
struct Endpoint {
  std::string scheme;
  std::string host;
  std::string path_prefix;
};
Endpoint ParseEndpoint(std::string_view endpoint);

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (and "/" when
// keep_slash), with upper-case hex digits.
std::string UriEncode(std::string_view text, bool keep_slash);

// Computes canonical path, canonical query and URL, and sets host,
// content-type (when absent) and content-length.
void CompleteRequest(OutgoingRequest& request, const Region& region);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_OUTGOING_REQUEST_H_
