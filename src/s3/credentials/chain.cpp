/*
 * Finds AWS credentials by asking the environment, the profile files, the container service and
 * the instance metadata in turn, stopping at the first that gives any. ReadChainSettings copies
 * the variables into a ChainSettings once; the chain then works from that copy and reaches files,
 * processes and the network only through its CredentialWorld. A source with nothing usable answers
 * nullopt, which hands over to the next, while an error from the container source ends the search.
 * Each HTTP source keeps the transport that Fetch makes on first use, so a later Provide reuses
 * it.
 */
#include "s3/credentials/chain.h"

#include <filesystem>

#include "common/text.h"
#include "s3/credentials/parsing.h"

namespace bucketcull::s3 {
namespace {

// The container credentials service's fixed address (ECS); the instance
// metadata service's is the default of ChainSettings::metadata_endpoint.
constexpr std::string_view kContainerHost = "169.254.170.2";
// The EKS Pod Identity agent's addresses, which a full container URI may name
// over plain http.
constexpr std::string_view kPodIdentityHostIpv4 = "169.254.170.23";
// Written without brackets, as IsAllowedContainerUri cuts them off before it compares. The
// comparison is of text, so another spelling, such as fd00:ec2:0::23, does not match.
constexpr std::string_view kPodIdentityHostIpv6 = "fd00:ec2::23";
constexpr std::string_view kMetadataPath = "/latest/meta-data/iam/security-credentials/";
constexpr std::string_view kMetadataTokenPath = "/latest/api/token";
constexpr char kMetadataTokenTtlSeconds[] = "21600";

// In UTF-8 throughout: a path made from a plain string, or turned back into
// one, is in the ANSI code page on Windows, which loses every letter outside
// it, so a profile folder with such a letter in its name would never be found.
std::string UnderAwsFolder(const std::string& folder, const char* name) {
  const std::u8string utf8 =
      (std::filesystem::path(std::u8string(folder.begin(), folder.end())) / ".aws" / name)
          .u8string();
  return std::string(utf8.begin(), utf8.end());
}

bool IsLoopbackIpv4(std::string_view host) {
  int octets = 0;
  int first = -1;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (first < 0) first = value;
    ++octets;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return octets == 4 && first == 127;
}

bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsAllowedContainerUri(std::string_view uri) {
  for (const char c : uri) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return false;
  }
  const auto sep = uri.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string scheme = ToAsciiLower(uri.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view authority = UrlAuthority(uri);
  // User information could make the host something other than it looks.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

  std::string_view host;
  std::string_view rest;
  // A bracketed host is an IPv6 address with colons of its own, so it ends at the bracket and not
  // at the first colon: "[::1]:8080" gives the host "::1" and the rest ":8080".
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) rest = authority.substr(colon);
  }
  if (host.empty()) return false;
  if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return false;
  if (scheme == "https") return true;

  const std::string name = ToAsciiLower(host);
  return name == "localhost" || name == "::1" || IsLoopbackIpv4(name) || name == kContainerHost ||
         name == kPodIdentityHostIpv4 || name == kPodIdentityHostIpv6;
}

ChainSettings ReadChainSettings(const Environment& env,
                                const std::optional<std::string>& profile_folder) {
  ChainSettings settings;
  settings.access_key_id = env.GetNonEmpty("AWS_ACCESS_KEY_ID");
  settings.secret_access_key = env.GetNonEmpty("AWS_SECRET_ACCESS_KEY");
  settings.session_token = env.GetNonEmpty("AWS_SESSION_TOKEN");
  settings.expiration = env.GetNonEmpty("AWS_CREDENTIAL_EXPIRATION");

  settings.credentials_file = env.GetNonEmpty("AWS_SHARED_CREDENTIALS_FILE");
  // A file named by its variable wins over the one in the profile folder. With neither, the
  // location stays absent and FromProfile gives nothing.
  if (!settings.credentials_file && profile_folder) {
    settings.credentials_file = UnderAwsFolder(*profile_folder, "credentials");
  }
  settings.config_file = env.GetNonEmpty("AWS_CONFIG_FILE");
  if (!settings.config_file && profile_folder) {
    settings.config_file = UnderAwsFolder(*profile_folder, "config");
  }
  if (auto profile = env.GetNonEmpty("AWS_PROFILE")) settings.profile = std::move(*profile);

  settings.container_relative_uri = env.GetNonEmpty("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  settings.container_full_uri = env.GetNonEmpty("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  settings.container_authorization = env.GetNonEmpty("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  settings.container_authorization_file = env.GetNonEmpty("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");

  // Only the word true, in upper or lower case, switches the source off; a value such as 1 leaves
  // it on.
  if (auto disabled = env.Get("AWS_EC2_METADATA_DISABLED")) {
    settings.metadata_disabled = ToAsciiLower(*disabled) == "true";
  }
  if (auto endpoint = env.GetNonEmpty("AWS_EC2_METADATA_SERVICE_ENDPOINT")) {
    settings.metadata_endpoint = std::move(*endpoint);
  }
  while (settings.metadata_endpoint.ends_with('/')) settings.metadata_endpoint.pop_back();
  return settings;
}

CredentialChain::CredentialChain(ChainSettings settings, CredentialWorld world)
    : settings_(std::move(settings)), world_(std::move(world)) {}

// Order matters: each source is asked only when those before it gave nothing, so no process is
// started and no request sent while an earlier source has an answer.
std::expected<CredentialSet, CredentialFailure> CredentialChain::Provide() {
  if (auto credentials = FromEnvironment()) return std::move(*credentials);
  if (auto credentials = FromProfile()) return std::move(*credentials);
  auto container = FromContainer();
  if (!container) return std::unexpected(std::move(container.error()));
  if (*container) return std::move(**container);
  if (auto credentials = FromInstanceMetadata()) return std::move(*credentials);
  return std::unexpected(CredentialFailure{kNoCredentialsMessage});
}

std::optional<CredentialSet> CredentialChain::FromEnvironment() const {
  if (!settings_.access_key_id || !settings_.secret_access_key) return std::nullopt;
  CredentialSet credentials{*settings_.access_key_id, *settings_.secret_access_key,
                            settings_.session_token, std::nullopt};
  // A time that cannot be read fails this source. Passing the credentials on without an expiry
  // would make the cache keep them for good.
  if (settings_.expiration) {
    credentials.expiry = ParseRfc3339(*settings_.expiration);
    if (!credentials.expiry) return std::nullopt;
  }
  return credentials;
}

// The config file comes first: if the profile's section there names a credential_process, that
// process alone decides, and its failure is not made up for by the credentials file. The
// credentials file is read when the config file cannot be, or has no such section or setting.
std::optional<CredentialSet> CredentialChain::FromProfile() const {
  if (!settings_.credentials_file || !settings_.config_file) return std::nullopt;

  if (auto config_text = world_.read_file(*settings_.config_file, kMaxProfileFileSize)) {
    const ConfigSections sections = ParseConfigFile(*config_text);
    const auto section = sections.find(settings_.profile);
    if (section != sections.end()) {
      const auto process = section->second.find("credential_process");
      if (process != section->second.end()) {
        // Started directly, never through a shell.
        const auto argv = SplitShellWords(process->second);
        if (!argv || argv->empty()) return std::nullopt;
        const auto output = world_.run_process(*argv);
        if (!output || output->exit_status != 0) return std::nullopt;
        return ParseProcessOutput(output->stdout_text);
      }
    }
  }

  const auto credentials_text = world_.read_file(*settings_.credentials_file, kMaxProfileFileSize);
  if (!credentials_text) return std::nullopt;
  auto profiles = ParseCredentialsFile(*credentials_text);
  const auto profile = profiles.find(settings_.profile);
  if (profile == profiles.end()) return std::nullopt;
  return std::move(profile->second);
}

std::optional<BufferedResponse> CredentialChain::Fetch(std::unique_ptr<HttpTransport>& transport,
                                                       bool https, HttpRequest request) {
  // Made once and then kept in the member passed in, so `https` counts only on the first call.
  // That holds because the settings do not change after construction, and with them the scheme of
  // each source's URLs.
  if (!transport) transport = world_.make_transport(https);
  request.timeout = kCredentialRequestTimeout;
  auto response = transport->Send(request);
  // The status is left to the callers; only FromInstanceMetadata looks at it, when it asks for its
  // token.
  if (!response || !IsValidUtf8(response->body)) return std::nullopt;
  return std::move(*response);
}

// The file's content exactly, as the AWS SDKs send it: a line end, even a
// final one, is no part of a header value, so a token file that holds one
// fails rather than sending something the agent did not write.
std::expected<std::optional<std::string>, CredentialFailure>
CredentialChain::ContainerAuthorization() const {
  // A named file wins over the token given in the variable, which is then ignored even when the
  // file cannot be read.
  if (!settings_.container_authorization_file) return settings_.container_authorization;
  const std::string& path = *settings_.container_authorization_file;
  auto token = world_.read_file(path, kMaxContainerTokenSize);
  if (!token && token.error() == platform::kFileTooLarge) {
    return std::unexpected(CredentialFailure{
        "The container authorization token file " + path + " holds more than " +
        std::to_string(kMaxContainerTokenSize) + " bytes, more than a token in a header may"});
  }
  if (!token) {
    return std::unexpected(
        CredentialFailure{"Couldn't read the container authorization token file " + path + ": " +
                          platform::SystemErrorText(token.error())});
  }
  if (!IsValidHeaderValue(*token)) {
    return std::unexpected(
        CredentialFailure{"The container authorization token file " + path +
                          " holds a line end or another byte not allowed in a header value"});
  }
  return std::move(*token);
}

// Gives credentials, nullopt to let the chain go on, or an error that ends it, which can come only
// from ContainerAuthorization. The full URI is looked at only when there is no relative one, and
// the relative form is sent without an authorization header.
std::expected<std::optional<CredentialSet>, CredentialFailure> CredentialChain::FromContainer() {
  HttpRequest request;
  request.method = "GET";
  if (settings_.container_relative_uri) {
    request.url = "http://" + std::string(kContainerHost) + *settings_.container_relative_uri;
  } else if (settings_.container_full_uri) {
    // Checked before the token is read, so a host that is not allowed costs no file access and is
    // never sent the token.
    if (!IsAllowedContainerUri(*settings_.container_full_uri)) return std::nullopt;
    request.url = *settings_.container_full_uri;
    auto authorization = ContainerAuthorization();
    if (!authorization) return std::unexpected(std::move(authorization.error()));
    if (*authorization) {
      // A token from the file has passed this test already; here it catches one from the variable,
      // which makes the chain move on instead of ending it.
      if (!IsValidHeaderValue(**authorization)) return std::nullopt;
      request.headers.emplace_back("authorization", std::move(**authorization));
    }
  } else {
    return std::nullopt;
  }
  // Worked out in a statement of its own because the call below moves `request` away, and a call's
  // arguments have no set order.
  const bool https = IsHttpsUrl(request.url);
  // The status plays no part: the body decides.
  auto response = Fetch(container_transport_, https, std::move(request));
  if (!response) return std::nullopt;
  return ParseCredentialsDocument(response->body);
}

std::optional<CredentialSet> CredentialChain::FromInstanceMetadata() {
  if (settings_.metadata_disabled) return std::nullopt;
  const std::string& base = settings_.metadata_endpoint;
  const bool https = IsHttpsUrl(base);

  // A session token first: instances that require one answer nothing
  // without it. A service that refuses the token request outright (403) has
  // been switched off for this instance; one that does not know the request
  // (any other answer, or none) is asked without a token.
  std::optional<std::string> token;
  {
    HttpRequest request;
    request.method = "PUT";
    request.url = base + std::string(kMetadataTokenPath);
    request.headers.emplace_back("x-aws-ec2-metadata-token-ttl-seconds", kMetadataTokenTtlSeconds);
    auto response = Fetch(metadata_transport_, https, std::move(request));
    if (response && response->status == 403) return std::nullopt;
    if (response && response->status == 200 && !response->body.empty()) {
      token = std::move(response->body);
    }
  }

  const auto get = [&](std::string url) {
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    if (token) request.headers.emplace_back("x-aws-ec2-metadata-token", *token);
    return Fetch(metadata_transport_, https, std::move(request));
  };
  const std::string roles_url = base + std::string(kMetadataPath);
  auto role = get(roles_url);
  if (!role) return std::nullopt;
  // The first answer's body is the role's name and completes the second URL: "app" leads to
  // "/latest/meta-data/iam/security-credentials/app".
  auto document = get(roles_url + role->body);
  if (!document) return std::nullopt;
  return ParseCredentialsDocument(document->body);
}

}  // namespace bucketcull::s3
