/*
 * Sends requests through ClientCore with a scripted transport, fixed credentials and a fixed
 * clock, and checks what reaches the transport. Harness wires the parts together; a test takes a
 * request from Listing, calls Send and then reads the transport's record. Covered are the
 * completed URL and headers, the set of headers that gets signed, and the errors when credentials
 * or dispatch fail. The last test checks the wording of trust store errors and needs no harness.
 */
#include "s3/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "platform/system.h"
#include "test_doubles.h"

namespace bucketcull::s3 {
namespace {

// The operating-system word the user-agent must end with on each target.
#ifdef _WIN32
constexpr char kOsWord[] = "windows";
#else
constexpr char kOsWord[] = "linux";
#endif

using Headers = std::vector<std::pair<std::string, std::string>>;

// Gives the same answer to each request and keeps a copy of what was sent, in order of sending.
class RecordingTransport : public HttpTransport {
 public:
  explicit RecordingTransport(std::expected<BufferedResponse, DispatchFailure> answer)
      : answer_(std::move(answer)) {}
  std::expected<BufferedResponse, DispatchFailure> Send(const HttpRequest& request) override {
    // The body is copied into a string of its own, so a test can read it after Send has returned.
    sent.push_back({request.method, request.url, request.headers, std::string(request.body)});
    return answer_;
  }
  struct Sent {
    std::string method, url;
    Headers headers;
    std::string body;
  };
  std::vector<Sent> sent;

 private:
  std::expected<BufferedResponse, DispatchFailure> answer_;
};

// Gives the same credentials, or the same failure, on each call. An empty CredentialSet makes the
// client send unsigned.
class FixedProvider : public CredentialProvider {
 public:
  explicit FixedProvider(std::expected<CredentialSet, CredentialFailure> answer)
      : answer_(std::move(answer)) {}
  std::expected<CredentialSet, CredentialFailure> Provide() override { return answer_; }

 private:
  std::expected<CredentialSet, CredentialFailure> answer_;
};

struct Harness {
  // The clock stands at 2024-05-17 10:00 UTC, which is where the 20240517 in the expected
  // credential scope comes from. Without a second argument the transport answers 200 with no
  // headers and no body.
  explicit Harness(std::expected<CredentialSet, CredentialFailure> credentials,
                   std::expected<BufferedResponse, DispatchFailure> answer = BufferedResponse{200, {}, {}})
      : clock(std::chrono::sys_days{std::chrono::year{2024} / 5 / 17} + std::chrono::hours{10}) {
    auto owned = std::make_unique<RecordingTransport>(std::move(answer));
    // The plain pointer is taken before ownership moves into the core; afterwards owned is null.
    transport = owned.get();
    core = std::make_unique<ClientCore>(
        std::move(owned), std::make_unique<FixedProvider>(std::move(credentials)), clock);
  }
  // Members are destroyed in reverse order, so the core goes before the clock it was given.
  FixedClock clock;
  // Owned by core, and valid only as long as core is.
  RecordingTransport* transport;
  std::unique_ptr<ClientCore> core;
};

// The query values are given unencoded; the space in "a b" has to come out as %20 in the URL.
OutgoingRequest Listing() {
  OutgoingRequest request;
  request.method = "GET";
  request.path = "/b";
  request.query = {{"list-type", "2"}, {"prefix", "a b"}};
  return request;
}

// The endpoint has a port and a path of its own. "/base" goes in front of the request's "/b" to
// give "/base/b", and the host header keeps the port.
const Region kRegion{"eu-test-1", "http://127.0.0.1:9000/base"};

// Keeps order and repeats, so comparing the names also checks how the headers are sorted.
std::vector<std::string> Names(const Headers& headers) {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

TEST(ClientCore, AnonymousRequestGoesOutCompletedAndUnsigned) {
  Harness h(CredentialSet{});
  OutgoingRequest request = Listing();
  auto response = h.core->Send(request, kRegion);
  ASSERT_TRUE(response);
  ASSERT_EQ(h.transport->sent.size(), 1u);
  const auto& sent = h.transport->sent[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.url, "http://127.0.0.1:9000/base/b?list-type=2&prefix=a%20b");
  // Product, compiler and its version, the OS word; which compiler built the
  // test is no business of the test.
  Headers headers = sent.headers;
  // Fatal, because back() below needs a header to be there.
  ASSERT_EQ(headers.size(), 4u);
  ASSERT_EQ(headers.back().first, "user-agent");
  const std::regex agent(std::string(R"(bucketcull/0\.1\.0 (gcc|clang)/\d+\.\d+\.\d+ )") + kOsWord);
  EXPECT_TRUE(std::regex_match(headers.back().second, agent)) << headers.back().second;
  // The user-agent varies with the compiler, so it is matched by pattern and taken off; the other
  // three can then be compared exactly.
  headers.pop_back();
  EXPECT_EQ(headers, (Headers{{"content-length", "0"},
                              {"content-type", "application/octet-stream"},
                              {"host", "127.0.0.1:9000"}}));
}

TEST(ClientCore, SignedRequestLeavesTheUserAgentUnsigned) {
  Harness h(CredentialSet{"AKIDEXAMPLE", "secret", "token", std::nullopt});
  OutgoingRequest request = Listing();
  request.payload = "body";
  request.method = "POST";
  ASSERT_TRUE(h.core->Send(request, kRegion));
  const auto& sent = h.transport->sent[0];
  EXPECT_EQ(sent.body, "body");
  EXPECT_EQ(Names(sent.headers),
            (std::vector<std::string>{"authorization", "content-length", "content-type", "host",
                                      "user-agent", "x-amz-content-sha256", "x-amz-date",
                                      "x-amz-security-token"}));
  // The authorization header is first in the list of names compared above.
  const std::string& authorization = sent.headers[0].second;
  // SignedHeaders names neither user-agent nor content-length, although both are sent. The
  // comparison stops at "Signature=", so the signature's value isn't checked here.
  EXPECT_TRUE(authorization.starts_with(
      "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240517/eu-test-1/s3/aws4_request, "
      "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "
      "Signature="))
      << authorization;
}

TEST(ClientCore, FailuresBeforeAndDuringDispatch) {
  Harness no_credentials(std::unexpected(CredentialFailure{"none here"}));
  OutgoingRequest request = Listing();
  auto response = no_credentials.core->Send(request, kRegion);
  ASSERT_FALSE(response);
  EXPECT_EQ(DebugRendering(response.error()),
            "Credentials(CredentialFailure { message: \"none here\" })");
  // Failed credentials end Send before anything reaches the transport.
  EXPECT_TRUE(no_credentials.transport->sent.empty());

  Harness broken(CredentialSet{}, std::unexpected(DispatchFailure{"Error during dispatch: x"}));
  // Built afresh, so nothing the first Send may have left in the request carries over.
  request = Listing();
  response = broken.core->Send(request, kRegion);
  ASSERT_FALSE(response);
  EXPECT_EQ(DebugRendering(response.error()),
            "Dispatch(DispatchFailure { message: \"Error during dispatch: x\" })");
}

// The report names the location in debug form, by the kind of place it is.
TEST(TrustStoreErrorText, NamesThePathOrTheStore) {
  using Failure = platform::TrustStoreFailure;
  // The system is asked for its own text for error 13, so the expectation follows the platform's
  // wording.
  const std::string message = "\"" + platform::SystemErrorText(13) + "\"";
  // The quotes inside the path must come out escaped, which shows that the path is rendered in
  // debug form and not pasted in.
  EXPECT_EQ(TrustStoreErrorText(Failure{Failure::Kind::kFileUnreadable, "/etc/ssl/\"x\"", 13}),
            "SystemError { path: \"/etc/ssl/\\\"x\\\"\", message: " + message + " }");
  EXPECT_EQ(TrustStoreErrorText(Failure{Failure::Kind::kStoreUnreadable, "ROOT", 13}),
            "SystemError { store: \"ROOT\", message: " + message + " }");
}

}  // namespace
}  // namespace bucketcull::s3
