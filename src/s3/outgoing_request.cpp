/*
 * Holds a request's headers and derives from its raw parts the encoded path, query and URL. Path,
 * query and payload must be final before CompleteRequest runs, because the URL and content-length
 * are computed from them once and do not follow later changes.
 */
#include "s3/outgoing_request.h"

#include <string>

#include "common/text.h"
#include "s3/http.h"

namespace bucketcull::s3 {
namespace {

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

void OutgoingRequest::AddHeader(std::string_view name, std::string value) {
  // The lower-cased name is the key, so "Host" and "host" share one list of values; SetHeader
  // replaces that list.
  headers[ToAsciiLower(name)].push_back(std::move(value));
}

void OutgoingRequest::SetHeader(std::string_view name, std::string value) {
  auto& values = headers[ToAsciiLower(name)];
  values.clear();
  values.push_back(std::move(value));
}

bool OutgoingRequest::HasHeader(std::string_view name) const {
  return headers.contains(ToAsciiLower(name));
}

Endpoint ParseEndpoint(std::string_view endpoint) {
  Endpoint out;
  // Only the exact lower-case form selects plain HTTP; "HTTP://" is reached
  // over TLS like an endpoint without any scheme.
  out.scheme = endpoint.starts_with("http://") ? "http" : "https";
  // Not a URL's authority: an endpoint may lack a scheme, and only a "/" ends
  // its host.
  const std::string_view rest = AfterScheme(endpoint).value_or(endpoint);
  const auto slash = rest.find('/');
  out.host = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) out.path_prefix = std::string(rest.substr(slash));
  return out;
}

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (IsUnreserved(c) || (keep_slash && c == '/')) {
      out.push_back(c);
    } else {
      // A negative char would index outside kHex; as an unsigned byte, 0xC3 becomes "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

void CompleteRequest(OutgoingRequest& request, const Region& region) {
  const Endpoint endpoint = ParseEndpoint(region.endpoint);

  if (request.path.empty()) {
    request.canonical_path = endpoint.path_prefix.empty() ? "/" : endpoint.path_prefix;
  } else {
    // Path and prefix must be raw text: a "%" already in them is encoded again, as "%25".
    request.canonical_path = UriEncode(endpoint.path_prefix + request.path, /*keep_slash=*/true);
  }

  request.canonical_query.clear();
  for (const auto& [name, value] : request.query) {
    if (!request.canonical_query.empty()) request.canonical_query.push_back('&');
    request.canonical_query += UriEncode(name, /*keep_slash=*/false);
    // The "=" is written even without a value, so "delete" becomes "delete=". It also leaves the
    // string non-empty after the first pair, which the "&" test above relies on.
    request.canonical_query.push_back('=');
    if (value) request.canonical_query += UriEncode(*value, /*keep_slash=*/false);
  }

  request.url = endpoint.scheme + "://" + endpoint.host + request.canonical_path;
  if (!request.canonical_query.empty()) request.url += "?" + request.canonical_query;

  request.SetHeader("host", endpoint.host);
  // Only the content type respects a value set earlier; host and content-length are overwritten.
  if (!request.HasHeader("content-type"))
    request.SetHeader("content-type", "application/octet-stream");
  request.SetHeader("content-length",
                    std::to_string(request.payload ? request.payload->size() : 0));
}

}  // namespace bucketcull::s3
