/*
 * Builds the texts and keys of an AWS Signature Version 4 signature for S3, without keeping state
 * between calls. CanonicalRequest flattens the request to text, StringToSign hashes that together
 * with date and scope, and Signature authenticates the outcome with the key from SigningKey.
 * Hashes and signatures leave here as hexadecimal text, while HmacSha256 and SigningKey hand on
 * raw bytes.
 */
#include "s3/sigv4.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>

#include "common/fatal.h"

namespace bucketcull::s3::sigv4 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kService = "s3";

// The high half of each byte comes first: 0x4f gives "4f", so a 32-byte digest becomes 64
// characters.
std::string Hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xf]);
  }
  return out;
}

// SignedHeaders and CanonicalRequest share this test, so the list of names and the header lines
// cover the same headers. The names compare exactly, which relies on the request storing them in
// lower case.
bool IsUnsigned(std::string_view name) {
  return name == "authorization" || name == "content-length" || name == "user-agent";
}

// Trimmed at both ends, every inner run of spaces reduced to one.
void AppendCanonicalValue(std::string& out, std::string_view value) {
  const auto first = value.find_first_not_of(" \t");
  // An empty or blank value adds nothing, leaving just "name:" on its line.
  if (first == std::string_view::npos) return;
  const auto last = value.find_last_not_of(" \t");
  value = value.substr(first, last - first + 1);
  // Only ' ' counts towards a run: "a   b" becomes "a b", while a tab inside the value is copied
  // and ends the run.
  bool in_spaces = false;
  for (const char c : value) {
    if (c == ' ') {
      if (in_spaces) continue;
      in_spaces = true;
    } else {
      in_spaces = false;
    }
    out.push_back(c);
  }
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    Fatal("SHA-256 is not available");
  }
  return Hex(digest, size);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t size = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, sizeof mac,
                &size) == nullptr) {
    Fatal("HMAC-SHA256 is not available");
  }
  // Built with an explicit size, as the raw bytes may include NUL.
  return std::string(reinterpret_cast<const char*>(mac), size);
}

std::string AmzDate(SystemTime time) {
  // Flooring rather than truncating keeps the time of day non-negative for instants before 1970
  // too.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::seconds>(time - day));
  char text[32];
  std::snprintf(text, sizeof text, "%sT%02d%02d%02dZ", ScopeDate(time).c_str(),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string ScopeDate(SystemTime time) {
  const std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(time));
  char text[24];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string PayloadHash(const OutgoingRequest& request) {
  return Sha256Hex(request.payload ? std::string_view(*request.payload) : std::string_view());
}

std::string SignedHeaders(const OutgoingRequest& request) {
  std::string out;
  for (const auto& [name, values] : request.headers) {
    if (IsUnsigned(name)) continue;
    if (!out.empty()) out.push_back(';');
    out += name;
  }
  return out;
}

std::string CanonicalRequest(const OutgoingRequest& request, std::string_view payload_hash) {
  std::string out;
  out.reserve(512);
  out += request.method;
  out.push_back('\n');
  out += request.canonical_path;
  out.push_back('\n');
  out += request.canonical_query;
  out.push_back('\n');
  // Name order comes from the map, and repeated values keep the order they are stored in: "a" then
  // "b" under x-k gives "x-k:a,b".
  for (const auto& [name, values] : request.headers) {
    if (IsUnsigned(name)) continue;
    out += name;
    out.push_back(':');
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out.push_back(',');
      AppendCanonicalValue(out, values[i]);
    }
    out.push_back('\n');
  }
  // The header lines each ended in a line break already, so this one leaves an empty line before
  // the signed names.
  out.push_back('\n');
  out += SignedHeaders(request);
  out.push_back('\n');
  out += payload_hash;
  return out;
}

std::string CredentialScope(std::string_view scope_date, std::string_view region) {
  std::string out(scope_date);
  out.push_back('/');
  out += region;
  out.push_back('/');
  out += kService;
  out += "/aws4_request";
  return out;
}

std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request) {
  std::string out(kAlgorithm);
  out.push_back('\n');
  out += amz_date;
  out.push_back('\n');
  out += scope;
  out.push_back('\n');
  out += Sha256Hex(canonical_request);
  return out;
}

std::string SigningKey(std::string_view secret_access_key, std::string_view scope_date,
                       std::string_view region) {
  std::string secret = "AWS4";
  secret += secret_access_key;
  // Each HMAC is the key of the next one, so the order date, region, service, terminator is fixed,
  // and the date and region have to be those in the credential scope.
  const std::string date_key = HmacSha256(secret, scope_date);
  const std::string region_key = HmacSha256(date_key, region);
  const std::string service_key = HmacSha256(region_key, kService);
  return HmacSha256(service_key, "aws4_request");
}

std::string Signature(std::string_view signing_key, std::string_view string_to_sign) {
  const std::string mac = HmacSha256(signing_key, string_to_sign);
  return Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

}  // namespace bucketcull::s3::sigv4
