#include "s3/client.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/debug_quote.h"
#include "platform/environment.h"
#include "platform/system.h"
#include "platform/trust_store.h"
#include "s3/credentials/default_provider.h"
#include "s3/curl_transport.h"
#include "s3/proxy_settings.h"
#include "s3/signer.h"

namespace bucketcull::s3 {
namespace {

#define BUCKETCULL_STR2(x) #x
#define BUCKETCULL_STR(x) BUCKETCULL_STR2(x)

#if defined(__clang__)
#define BUCKETCULL_COMPILER                                                                        \
  "clang/" BUCKETCULL_STR(__clang_major__) "." BUCKETCULL_STR(__clang_minor__) "." BUCKETCULL_STR( \
      __clang_patchlevel__)
#elif defined(__GNUC__)
#define BUCKETCULL_COMPILER                                                              \
  "gcc/" BUCKETCULL_STR(__GNUC__) "." BUCKETCULL_STR(__GNUC_MINOR__) "." BUCKETCULL_STR( \
      __GNUC_PATCHLEVEL__)
#elif defined(_MSC_VER)
#define BUCKETCULL_COMPILER "msvc/" BUCKETCULL_STR(_MSC_VER)
#else
#define BUCKETCULL_COMPILER "unknown/0"
#endif

// Product, toolchain, operating-system family.
const std::string& UserAgent() {
  static const std::string agent = "bucketcull/" BUCKETCULL_VERSION " " BUCKETCULL_COMPILER " " +
                                   std::string(platform::OsFamily());
  return agent;
}

// The one live core of the process, shared by every client while any refers
// to it.
std::mutex core_mutex;
std::weak_ptr<ClientCore> live_core;

// What the trust store reads from the environment, copied: every transport
// of the process trusts the same roots, and the credential sources make
// theirs later, when they first need one.
MapEnvironment TlsSettings(const Environment& env) {
  MapEnvironment settings;
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    if (auto value = env.Get(name)) settings.Set(name, std::move(*value));
  }
  return settings;
}

// The transport for S3 requests: without roots, no request can be made.
std::expected<std::unique_ptr<HttpTransport>, ClientBuildFailure> MakeTransport(
    const Environment& tls_settings, ProxySettings proxies) {
  auto roots = platform::LoadRootCertificates(tls_settings);
  if (!roots) {
    if (roots.error().kind == platform::TrustStoreFailure::Kind::kEmpty) {
      const std::string& tried = roots.error().location;
      return std::unexpected(
          ClientBuildFailure{"no CA certificates found" + (tried.empty() ? "" : " in " + tried)});
    }
    return std::unexpected(
        ClientBuildFailure{"could not load platform certs: " + TrustStoreErrorText(roots.error())});
  }
  return std::make_unique<CurlTransport>(std::move(*roots), std::move(proxies));
}

// A transport for a credential endpoint, with roots only when `https`. One
// whose roots cannot be loaded speaks plain HTTP only: its request fails, and
// the source with it. It never goes through a proxy: the container and
// instance-metadata services sit on link-local or loopback addresses that a
// proxy cannot reach, and what they answer is credentials.
std::unique_ptr<HttpTransport> MakeCredentialTransport(const Environment& tls_settings,
                                                       bool https) {
  std::optional<platform::RootCertificates> roots;
  if (https) {
    if (auto loaded = platform::LoadRootCertificates(tls_settings)) roots = std::move(*loaded);
  }
  return std::make_unique<CurlTransport>(std::move(roots), ProxySettings{});
}

}  // namespace

std::string TrustStoreErrorText(const platform::TrustStoreFailure& failure) {
  const char* field =
      failure.kind == platform::TrustStoreFailure::Kind::kStoreUnreadable ? "store" : "path";
  return std::string("SystemError { ") + field + ": " + DebugQuote(failure.location) +
         ", message: " + DebugQuote(platform::SystemErrorText(failure.os_code)) + " }";
}

ClientCore::ClientCore(std::unique_ptr<HttpTransport> transport,
                       std::unique_ptr<CredentialProvider> credentials, const Clock& clock)
    : transport_(std::move(transport)), credentials_(std::move(credentials)), clock_(clock) {}

std::expected<BufferedResponse, RequestFailure> ClientCore::Send(OutgoingRequest& request,
                                                                 const Region& region) {
  auto credentials = credentials_->Provide();
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  CompleteRequest(request, region);
  if (!credentials->IsAnonymous()) SignRequest(request, region, *credentials, clock_.Now());
  // Added after signing, so it is never part of the signature.
  if (!request.HasHeader("user-agent")) request.SetHeader("user-agent", UserAgent());

  HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  for (const auto& [name, values] : request.headers) {
    for (const std::string& value : values) http.headers.emplace_back(name, value);
  }
  if (request.payload) http.body = *request.payload;

  auto response = transport_->Send(http);
  if (!response) return std::unexpected(std::move(response.error()));
  return std::move(*response);
}

std::expected<std::string, RequestFailure> Client::SendForBody(OutgoingRequest request,
                                                              bool knows_no_such_bucket) {
  auto response = core_->Send(request, region_);
  if (!response) return std::unexpected(std::move(response.error()));
  if (IsErrorResponse(*response)) {
    return std::unexpected(ClassifyErrorResponse(std::move(*response), knows_no_such_bucket));
  }
  return std::move(response->body);
}

std::expected<ListObjectsV2Page, RequestFailure> Client::ListObjectsV2(
    const ListObjectsV2Request& request) {
  auto body = SendForBody(BuildListObjectsV2(request), true);
  if (!body) return std::unexpected(std::move(body.error()));
  auto page = ListObjectsV2Page::Parse(std::move(*body), request.prefix);
  if (!page) return std::unexpected(RequestFailure(std::move(page.error())));
  return std::move(*page);
}

std::expected<DeleteObjectsOutput, RequestFailure> Client::DeleteObjects(
    const DeleteObjectsRequest& request) {
  auto body = SendForBody(BuildDeleteObjects(request), false);
  if (!body) return std::unexpected(std::move(body.error()));
  auto output = ParseDeleteObjectsOutput(*body);
  if (!output) return std::unexpected(RequestFailure(std::move(output.error())));
  return std::move(*output);
}

std::expected<Client, ClientBuildFailure> BuildClient(std::string_view region,
                                                      std::string_view endpoint,
                                                      const Environment& env) {
  static const SystemClock clock;
  std::shared_ptr<ClientCore> core;
  {
    std::lock_guard lock(core_mutex);
    core = live_core.lock();
    if (!core) {
      MapEnvironment tls_settings = TlsSettings(env);
      auto transport = MakeTransport(tls_settings, ReadProxySettings(env));
      if (!transport) return std::unexpected(std::move(transport.error()));
      auto credentials = MakeDefaultCredentialProvider(
          env, clock, [tls_settings = std::move(tls_settings)](bool https) {
            return MakeCredentialTransport(tls_settings, https);
          });
      core = std::make_shared<ClientCore>(std::move(*transport), std::move(credentials), clock);
      live_core = core;
    }
  }
  return Client(std::move(core), Region{std::string(region), std::string(endpoint)});
}

}  // namespace bucketcull::s3
