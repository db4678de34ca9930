#include "s3/sigv4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "s3/signer.h"

namespace bucketcull::s3 {
namespace {

using nlohmann::json;

// Requests signed by an independent implementation, one of them AWS's
// published example.
const json& Vectors() {
  static const json cases = [] {
    std::ifstream in(TESTDATA_DIR "/sigv4-s3.json");
    return json::parse(in)["cases"];
  }();
  return cases;
}

SystemTime ParseAmzDate(const std::string& text) {
  using namespace std::chrono;
  const year_month_day date{year(std::stoi(text.substr(0, 4))),
                            month(static_cast<unsigned>(std::stoi(text.substr(4, 2)))),
                            day(static_cast<unsigned>(std::stoi(text.substr(6, 2))))};
  return sys_days(date) + hours(std::stoi(text.substr(9, 2))) +
         minutes(std::stoi(text.substr(11, 2))) + seconds(std::stoi(text.substr(13, 2)));
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct SplitUrl {
  std::string origin;  // scheme://host
  std::string path;
  std::string query;
};

SplitUrl Split(std::string_view url) {
  const auto host_start = url.find("://") + 3;
  const auto path_start = url.find('/', host_start);
  const auto query_start = url.find('?');
  SplitUrl out;
  out.origin = std::string(url.substr(0, path_start));
  out.path = std::string(url.substr(path_start, query_start - path_start));
  if (query_start != std::string_view::npos) out.query = std::string(url.substr(query_start + 1));
  return out;
}

std::string S(const json& c, const char* key) { return c[key].get<std::string>(); }

CredentialSet Credentials(const json& c) {
  CredentialSet credentials{c["access_key_id"], c["secret_access_key"], std::nullopt, std::nullopt};
  if (!c["session_token"].is_null()) credentials.session_token = c["session_token"];
  return credentials;
}

// Each stage on its own, from the request as it stands just before the
// signature is computed.
TEST(SigV4Test, StagesReproduceReferenceVectors) {
  for (const json& c : Vectors()) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const SplitUrl url = Split(c["url"].get<std::string>());
    OutgoingRequest request;
    request.method = c["method"];
    request.canonical_path = url.path;
    request.canonical_query = url.query;
    if (!c["body"].get<std::string>().empty()) request.payload = c["body"];
    for (const auto& [name, value] : c["headers_before_signing"].items()) {
      request.SetHeader(name, value);
    }
    // Never signed, whatever their place in the order.
    request.SetHeader("content-length", "12");
    request.SetHeader("user-agent", "agent/1");

    const std::string amz_date = c["x_amz_date"];
    const SystemTime time = ParseAmzDate(amz_date);
    EXPECT_EQ(sigv4::AmzDate(time), amz_date);
    EXPECT_EQ(sigv4::PayloadHash(request), c["payload_hash"]);
    request.SetHeader("x-amz-date", amz_date);
    request.SetHeader("x-amz-content-sha256", c["payload_hash"]);
    if (!c["session_token"].is_null())
      request.SetHeader("x-amz-security-token", c["session_token"]);

    EXPECT_EQ(sigv4::SignedHeaders(request), c["signed_headers"]);
    const std::string canonical = sigv4::CanonicalRequest(request, S(c, "payload_hash"));
    EXPECT_EQ(canonical, c["canonical_request"]);
    const std::string scope = sigv4::CredentialScope(sigv4::ScopeDate(time), S(c, "region"));
    const std::string string_to_sign = sigv4::StringToSign(amz_date, scope, canonical);
    EXPECT_EQ(string_to_sign, c["string_to_sign"]);
    EXPECT_EQ(sigv4::Signature(sigv4::SigningKey(S(c, "secret_access_key"), sigv4::ScopeDate(time),
                                                 S(c, "region")),
                               string_to_sign),
              c["signature"]);
  }
}

// The whole path the client takes: a request built from its parts, completed
// and signed, comes out as the reference sent it. Covers the listing with a
// session token and the DeleteObjects request signing its content-md5.
TEST(SigV4Test, SignRequestProducesReferenceRequests) {
  int signed_cases = 0;
  for (const json& c : Vectors()) {
    // The published example carries no content-type, which every request of
    // ours does.
    if (!c["headers_before_signing"].contains("content-type")) continue;
    SCOPED_TRACE(c["name"].get<std::string>());
    const SplitUrl url = Split(c["url"].get<std::string>());
    const auto last_slash = url.path.rfind('/');
    const Region region{c["region"], url.origin + url.path.substr(0, last_slash)};

    OutgoingRequest request;
    request.method = c["method"];
    request.path = url.path.substr(last_slash);
    for (std::string_view rest = url.query; !rest.empty();) {
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      request.query[PercentDecode(pair.substr(0, eq))] = PercentDecode(pair.substr(eq + 1));
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    if (!c["body"].get<std::string>().empty()) request.payload = c["body"];
    if (c["headers_before_signing"].contains("content-md5")) {
      request.AddHeader("Content-MD5", c["headers_before_signing"]["content-md5"]);
    }
    // Whatever a caller left there is replaced.
    request.SetHeader("x-amz-date", "stale");
    request.SetHeader("authorization", "stale");

    CompleteRequest(request, region);
    SignRequest(request, region, Credentials(c), ParseAmzDate(c["x_amz_date"]));

    EXPECT_EQ(request.url, c["url"]);
    EXPECT_EQ(request.headers["authorization"], std::vector<std::string>{c["authorization"]});
    EXPECT_EQ(request.headers["x-amz-date"], std::vector<std::string>{c["x_amz_date"]});
    EXPECT_EQ(request.headers["x-amz-content-sha256"], std::vector<std::string>{c["payload_hash"]});
    EXPECT_EQ(request.HasHeader("x-amz-security-token"), !c["session_token"].is_null());
    ++signed_cases;
  }
  EXPECT_EQ(signed_cases, 3);
}

TEST(SigV4Test, HeaderValuesAreTrimmedAndInnerSpacesFolded) {
  OutgoingRequest request;
  request.method = "GET";
  request.canonical_path = "/b";
  request.AddHeader("x-amz-meta-a", "  one   two  three ");
  request.AddHeader("x-amz-meta-a", "four");
  EXPECT_EQ(sigv4::CanonicalRequest(request, "HASH"),
            "GET\n/b\n\nx-amz-meta-a:one two three,four\n\nx-amz-meta-a\nHASH");
}

TEST(SigV4Test, RegionTextIsUsedVerbatimInTheScope) {
  OutgoingRequest request;
  request.method = "GET";
  request.path = "/b";
  const CredentialSet credentials{"AKID", "SECRET", std::nullopt, std::nullopt};
  const Region region{"Not A Region", "http://127.0.0.1:1"};
  CompleteRequest(request, region);
  SignRequest(request, region, credentials, ParseAmzDate("20261215T235959Z"));
  EXPECT_THAT(request.headers["authorization"][0],
              testing::StartsWith(
                  "AWS4-HMAC-SHA256 Credential=AKID/20261215/Not A Region/s3/aws4_request, "));
}

}  // namespace
}  // namespace bucketcull::s3
