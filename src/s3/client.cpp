#include "s3/client.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/debug_quote.h"
#include "common/interrupt.h"
#include "platform/environment.h"
#include "platform/system.h"
#include "platform/chain_verifier.h"
#include "platform/trust_store.h"
#include "s3/credentials/chain.h"
#include "s3/credentials/default_provider.h"
#include "s3/credentials/parsing.h"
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

// Where the roots come from, read once: every transport of the process
// trusts the same roots, and the credential sources make theirs later, when
// they first need one.
struct TrustSettings {
  // A PEM file whose certificates are the roots, in place of the system's
  // (and of the system's verifier), as the AWS tools read it:
  // AWS_CA_BUNDLE, else `ca_bundle` of the profile in the config file. Set
  // but empty counts as unset, never as "verify nothing".
  std::optional<std::string> ca_bundle;
  std::string ca_bundle_origin;  // the setting that names it, for messages
  // What the system's store reads from the environment (SSL_CERT_FILE,
  // SSL_CERT_DIR), copied.
  MapEnvironment store_settings;
};

TrustSettings ReadTrustSettings(const Environment& env) {
  TrustSettings settings;
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    if (auto value = env.Get(name)) settings.store_settings.Set(name, std::move(*value));
  }
  if (auto bundle = env.GetNonEmpty("AWS_CA_BUNDLE")) {
    settings.ca_bundle = std::move(*bundle);
    settings.ca_bundle_origin = "AWS_CA_BUNDLE";
    return settings;
  }
  const ChainSettings chain = ReadChainSettings(env, platform::ProfileFolder(env));
  if (!chain.config_file) return settings;
  const auto text = platform::ReadFile(*chain.config_file, kMaxProfileFileSize);
  if (!text) return settings;
  const ConfigSections sections = ParseConfigFile(*text);
  if (const auto profile = sections.find(chain.profile); profile != sections.end()) {
    if (const auto bundle = profile->second.find("ca_bundle"); bundle != profile->second.end()) {
      settings.ca_bundle = bundle->second;
      settings.ca_bundle_origin = "ca_bundle of profile " + chain.profile;
    }
  }
  return settings;
}

// The roots, and the system's verifier for a chain they cannot vouch for.
struct Trust {
  platform::RootCertificates roots;
  const platform::ChainVerifier* system_verifier;
};

// Fails with the message of the fatal failure that ends a run without roots.
std::expected<Trust, std::string> LoadTrust(const TrustSettings& settings) {
  if (settings.ca_bundle) {
    auto roots = platform::LoadRootCertificatesFromFile(*settings.ca_bundle);
    if (roots) return Trust{std::move(*roots), nullptr};
    const std::string origin = " (" + settings.ca_bundle_origin + ")";
    if (roots.error().kind == platform::TrustStoreFailure::Kind::kEmpty) {
      return std::unexpected("no CA certificates found in the CA bundle " + *settings.ca_bundle +
                             origin);
    }
    return std::unexpected("could not load the CA bundle" + origin + ": " +
                           TrustStoreErrorText(roots.error()));
  }
  auto roots = platform::LoadRootCertificates(settings.store_settings);
  if (roots) return Trust{std::move(*roots), platform::SystemChainVerifier()};
  if (roots.error().kind == platform::TrustStoreFailure::Kind::kEmpty) {
    const std::string& tried = roots.error().location;
    return std::unexpected("no CA certificates found" + (tried.empty() ? "" : " in " + tried));
  }
  return std::unexpected("could not load platform certs: " + TrustStoreErrorText(roots.error()));
}

// A proxy that libcurl cannot read, named by its variable, its URL shown
// without the user information, which may hold a password.
std::optional<ClientBuildFailure> CheckProxies(const ProxySettings& proxies) {
  for (const auto& [variable, url] : {std::pair{proxies.https_variable, &proxies.https},
                                      std::pair{std::string_view("http_proxy"), &proxies.http}}) {
    if (url->empty()) continue;
    if (auto problem = ProxyUrlProblem(*url)) {
      return ClientBuildFailure{std::string(variable) +
                                " is not a valid proxy URL: " + DebugQuote(WithoutUserInfo(*url)) +
                                " (" + WithoutUserInfo(*problem) + ")"};
    }
  }
  return std::nullopt;
}

// The transport for S3 requests: without roots, no request can be made.
std::expected<std::unique_ptr<HttpTransport>, ClientBuildFailure> MakeTransport(
    const TrustSettings& trust_settings, ProxySettings proxies) {
  if (auto failure = CheckProxies(proxies)) return std::unexpected(std::move(*failure));
  auto trust = LoadTrust(trust_settings);
  if (!trust) return std::unexpected(ClientBuildFailure{std::move(trust.error())});
  return std::make_unique<CurlTransport>(std::move(trust->roots), std::move(proxies),
                                         trust->system_verifier);
}

// A transport for a credential endpoint, with roots only when `https`. One
// whose roots cannot be loaded speaks plain HTTP only: its request fails, and
// the source with it. It never goes through a proxy: the container and
// instance-metadata services sit on link-local or loopback addresses that a
// proxy cannot reach, and what they answer is credentials.
std::unique_ptr<HttpTransport> MakeCredentialTransport(const TrustSettings& trust_settings,
                                                       bool https) {
  if (https) {
    if (auto trust = LoadTrust(trust_settings)) {
      return std::make_unique<CurlTransport>(std::move(trust->roots), ProxySettings{},
                                             trust->system_verifier);
    }
  }
  return std::make_unique<CurlTransport>(std::nullopt, ProxySettings{});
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
  // Until then an interrupt finds the request not sent.
  http.going_out = &NoteRequestGoingOut;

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
      TrustSettings trust_settings = ReadTrustSettings(env);
      auto transport = MakeTransport(trust_settings, ReadProxySettings(env));
      if (!transport) return std::unexpected(std::move(transport.error()));
      auto credentials = MakeDefaultCredentialProvider(
          env, clock, [trust_settings = std::move(trust_settings)](bool https) {
            return MakeCredentialTransport(trust_settings, https);
          });
      core = std::make_shared<ClientCore>(std::move(*transport), std::move(credentials), clock);
      live_core = core;
    }
  }
  return Client(std::move(core), Region{std::string(region), std::string(endpoint)});
}

}  // namespace bucketcull::s3
