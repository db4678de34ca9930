#ifndef BUCKETCULL_S3_CREDENTIALS_CHAIN_H_
#define BUCKETCULL_S3_CREDENTIALS_CHAIN_H_

// The credential chain: environment -> profile (credential process or shared
// credentials file) -> container service -> instance metadata, with the
// world it touches passed in so that tests can supply their own.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/system.h"
#include "s3/credentials/credential_set.h"
#include "s3/http.h"

namespace bucketcull::s3 {

inline constexpr char kNoCredentialsMessage[] =
    "Couldn't find AWS credentials in environment, credentials file, or IAM role.";

// Each request to the container or instance-metadata service may take this
// long; nothing else limits obtaining credentials.
inline constexpr std::chrono::milliseconds kCredentialRequestTimeout{30'000};

// The most the config and credentials files are read to: far beyond any real
// one (hundreds of profiles take some 100 KiB). A larger one is not read.
inline constexpr std::size_t kMaxProfileFileSize = std::size_t{16} << 20;

// The most the container authorization token file is read to. An agent's
// token is a JWT of 1 to 2 KiB; a token up to 64 KiB always fits in the
// request's head, which libcurl sends up to 1 MiB and the agent (a Go server)
// reads up to 1 MiB. A larger file ends the chain with a message that says so.
inline constexpr std::size_t kMaxContainerTokenSize = 64 * 1024;

// Everything the chain reads from the environment, taken once when the
// provider is built.
struct ChainSettings {
  // Environment source.
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> expiration;

  // Profile source; absent when no credentials file location is known.
  std::optional<std::string> credentials_file;
  // Nullopt when neither AWS_CONFIG_FILE nor the profile folder gives one,
  // which fails the profile source at once.
  std::optional<std::string> config_file;
  std::string profile = "default";

  // Container source.
  std::optional<std::string> container_relative_uri;
  std::optional<std::string> container_full_uri;
  std::optional<std::string> container_authorization;
  // Read for every request, in place of container_authorization: the agent
  // (EKS Pod Identity) rotates the token in this file.
  std::optional<std::string> container_authorization_file;

  // Instance metadata source.
  bool metadata_disabled = false;
  std::string metadata_endpoint = "http://169.254.169.254";
};

// `profile_folder`: the user's profile folder, when one is known.
ChainSettings ReadChainSettings(const Environment& env,
                                const std::optional<std::string>& profile_folder);

// What the chain reaches beyond the settings.
struct CredentialWorld {
  // A fresh HTTP transport for a credential endpoint; `https` when the URL
  // needs TLS. Made when a source first needs it.
  HttpTransportFactory make_transport;
  std::function<std::expected<platform::ProcessOutput, platform::ProcessFailure>(
      const std::vector<std::string>& argv)>
      run_process;
  // The whole of a regular file up to `max_size` bytes, as platform::ReadFile.
  std::function<std::expected<std::string, int>(const std::string& path, std::size_t max_size)>
      read_file;
};

// Whether AWS_CONTAINER_CREDENTIALS_FULL_URI may be asked: over https, or
// over plain http only to a loopback host or the container service's own
// link-local addresses, so that the authorization token never travels in the
// clear to an arbitrary host. False for a URI that is not valid.
bool IsAllowedContainerUri(std::string_view uri);

// The sources in their order; the first credentials win and every source's
// failure is discarded.
class CredentialChain : public CredentialProvider {
 public:
  CredentialChain(ChainSettings settings, CredentialWorld world);
  [[nodiscard]] std::expected<CredentialSet, CredentialFailure> Provide() override;

 private:
  std::optional<CredentialSet> FromEnvironment() const;
  std::optional<CredentialSet> FromProfile() const;
  // A failure here ends the chain: with a token file named, falling through
  // to the instance metadata would run as the node's role, not the pod's.
  std::expected<std::optional<CredentialSet>, CredentialFailure> FromContainer();
  // The authorization for the full URI, nullopt when none is set. Fails when
  // the token file cannot be read or holds what no header value may.
  std::expected<std::optional<std::string>, CredentialFailure> ContainerAuthorization() const;
  std::optional<CredentialSet> FromInstanceMetadata();
  // Sends with the credential request time limit; nullopt when the transport
  // fails or the body is not UTF-8 text.
  std::optional<BufferedResponse> Fetch(std::unique_ptr<HttpTransport>& transport, bool https,
                                        HttpRequest request);

  ChainSettings settings_;
  CredentialWorld world_;
  std::unique_ptr<HttpTransport> container_transport_;
  std::unique_ptr<HttpTransport> metadata_transport_;
};

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_CREDENTIALS_CHAIN_H_
