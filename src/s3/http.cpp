/*
 * Checks header names and values byte by byte and takes URLs apart by plain text search. The views
 * returned point into the caller's text and must not outlive it.
 */
#include "s3/http.h"

#include "common/text.h"

namespace bucketcull::s3 {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsValidHeaderValue(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test against 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte == 0x7f)) return false;
  }
  return true;
}

std::optional<std::string_view> AfterScheme(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  return url.substr(separator + 3);
}

std::string_view UrlAuthority(std::string_view url) {
  const std::string_view rest = AfterScheme(url).value_or(std::string_view());
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool IsHttpsUrl(std::string_view url) {
  return url.size() >= 8 && EqualsIgnoringCase(url.substr(0, 8), "https://");
}

std::string WithoutUserInfo(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (;;) {
    const std::size_t scheme_end = text.find("://");
    const std::string_view piece = text.substr(0, scheme_end);
    if (const std::size_t at = piece.rfind('@'); at != std::string_view::npos) {
      shown.append("***").append(piece.substr(at));
    } else {
      shown.append(piece);
    }
    if (scheme_end == std::string_view::npos) return shown;
    shown.append("://");
    text.remove_prefix(scheme_end + 3);
  }
}

}  // namespace bucketcull::s3
