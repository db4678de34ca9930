#include "s3/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <string_view>

#include "common/fatal.h"
#include "common/text.h"
#include "platform/system.h"

namespace bucketcull::s3 {
namespace {

// TLS 1.2: ECDHE key exchange and AEAD ciphers only, for ECDSA and RSA
// server keys. TLS 1.3 suites are all forward-secret; these three are the
// ones every server offers.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char kTls13Ciphers[] =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr char kGroups[] = "X25519:P-256:P-384";

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurluFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The state of one exchange, filled by libcurl's callbacks.
struct Exchange {
  BufferedResponse response;
  int last_status = 0;
  // True once a final (non-1xx) response head has been read completely:
  // from then on a failure is one of reading the body.
  bool head_done = false;
  // libcurl sends a request again when its reused connection gives no answer,
  // even after the request went out. Only a request of which nothing was
  // written may go out again.
  int attempts = 0;
  bool wrote = false;
  bool resend_refused = false;
  // A CONNECT went to a proxy: its traffic is not the request's.
  bool tunnel_requested = false;
  void (*going_out)() = nullptr;
};

// Spaces and tabs around a header value are not part of it.
std::string_view TrimOptionalWhitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t total = size * count;
  std::string_view line(data, total);
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with("\n")) {
    line.remove_suffix(1);
  }

  if (line.starts_with("HTTP/")) {
    // A new head: after a 1xx, or on libcurl's resend over a new connection.
    exchange.response.headers.clear();
    exchange.response.body.clear();
    exchange.head_done = false;
    exchange.last_status = 0;
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      for (const char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') break;
        exchange.last_status = exchange.last_status * 10 + (c - '0');
      }
    }
    return total;
  }
  if (exchange.head_done) return total;  // trailers
  if (line.empty()) {
    if (exchange.last_status >= 200) exchange.head_done = true;
    return total;
  }
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Header names are held in lower case whatever the server sent.
    std::string name = ToAsciiLower(line.substr(0, colon));
    const std::string_view value = TrimOptionalWhitespace(line.substr(colon + 1));
    if (name == "content-length") {
      // Room for the whole body up front spares the copies of a growing
      // buffer; a bogus length from the server cannot reserve much.
      constexpr std::size_t kMaxReserve = 64 * 1024 * 1024;
      std::size_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size()) {
        exchange.response.body.reserve(std::min(length, kMaxReserve));
      }
    }
    exchange.response.headers.emplace_back(std::move(name), std::string(value));
  }
  return total;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.response.body.append(data, size * count);
  return size * count;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // Connections closed by curl_easy_cleanup report here too, with no exchange.
  if (!user || size == 0) return 0;
  auto& exchange = *static_cast<Exchange*>(user);
  if (type == CURLINFO_HEADER_OUT && std::string_view(data, size).starts_with("CONNECT ")) {
    exchange.tunnel_requested = true;  // no request of ours uses that method
  } else if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
    exchange.wrote = true;
  }
  return 0;
}

// Called right before each attempt to send the request: libcurl's resend of
// a request that already wrote bytes is refused here.
int OnBeforeSend(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (exchange.attempts++ > 0 && exchange.wrote) {
    exchange.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (exchange.attempts == 1 && exchange.going_out) exchange.going_out();
  return CURL_PREREQFUNC_OK;
}

bool HasHeader(const HttpRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (EqualsIgnoringCase(header.first, name)) return true;
  }
  return false;
}

// libcurl is lenient where a request must go exactly where its host header
// says: it reads "http:///b" as host "b", turns "user@h" into a Basic
// authorization, and converts non-ASCII names. Only a plain authority passes.
bool HasPlainAuthority(std::string_view url) {
  const std::string_view authority = UrlAuthority(url);
  if (authority.empty()) return false;
  for (const char c : authority) {
    if (c <= 0x20 || c >= 0x7f || c == '@' || c == '\\') return false;
  }
  return true;
}

DispatchFailure Failure(std::string message) { return DispatchFailure{std::move(message)}; }

// Every header must be one that HTTP can carry as given.
std::optional<DispatchFailure> CheckHeaders(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (!IsValidHeaderName(name)) {
      return Failure("error parsing header name: invalid HTTP header name");
    }
    if (!IsValidHeaderValue(value)) {
      return Failure("error parsing header value: failed to parse header value");
    }
  }
  return std::nullopt;
}

// libcurl builds a request's line and headers, and a body below 64 KiB sent
// over HTTP/1.1, in one buffer of at most 1 MiB; beyond it the request fails
// with "Out of memory", which would say nothing of the cause.
constexpr std::size_t kMaxRequestHead = 1024 * 1024;
constexpr std::size_t kMaxBodyInHead = 64 * 1024;

// A request that libcurl could not build, named with its size and its largest
// part. `proxy`: libcurl adds its user information as a header of its own.
std::optional<DispatchFailure> CheckSize(const HttpRequest& request, const std::string& proxy) {
  // The request line's and libcurl's own few hundred bytes, generously.
  std::size_t size = 1024 + request.method.size() + request.url.size() + 2 * proxy.size() +
                     std::min(request.body.size(), kMaxBodyInHead);
  std::string largest = "URL";
  std::size_t largest_size = request.url.size();
  for (const auto& [name, value] : request.headers) {
    const std::size_t line = name.size() + value.size() + 4;
    size += line;
    if (line > largest_size) {
      largest = "header " + name;
      largest_size = line;
    }
  }
  if (size <= kMaxRequestHead) return std::nullopt;
  return Failure("error building request: the request's URL and headers take " +
                 std::to_string(size) + " bytes, more than the " + std::to_string(kMaxRequestHead) +
                 " that libcurl sends; its " + largest + " alone takes " +
                 std::to_string(largest_size));
}

// True when the URL is plain "http", false when it needs TLS.
std::expected<bool, DispatchFailure> IsPlainHttp(const std::string& url_text) {
  if (!HasPlainAuthority(url_text)) {
    return std::unexpected(Failure("error building request: invalid authority"));
  }
  std::unique_ptr<CURLU, CurluFree> url(curl_url());
  if (!url) Fatal("out of memory parsing a URL");
  if (const CURLUcode code =
          curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), CURLU_PATH_AS_IS);
      code != CURLUE_OK) {
    return std::unexpected(
        Failure(std::string("error building request: ") + curl_url_strerror(code)));
  }
  char* scheme = nullptr;
  const bool plain = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                     std::string_view(scheme) == "http";
  curl_free(scheme);
  return plain;
}

using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The request's headers as given, and the few libcurl needs, each added here
// with a lower-case name like every other so that libcurl adds none of its
// own.
HeaderList BuildHeaderList(const HttpRequest& request, bool sends_body) {
  HeaderList headers;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) Fatal("out of memory building request headers");
    headers.release();
    headers.reset(next);
  };
  // libcurl rewrites a host header of ours as "Host:" and moves it first.
  // Removing its own (the first match wins) lets ours through as written, in
  // its place.
  const bool has_host = HasHeader(request, "host");
  if (has_host) append("Host:");
  for (const auto& [name, value] : request.headers) {
    // "name;" is libcurl's way of sending a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_host) {
    append("Host:");
    append("host: " + std::string(UrlAuthority(request.url)));
  }
  if (sends_body && !HasHeader(request, "content-length")) {
    append("content-length: " + std::to_string(request.body.size()));
  }
  if (!HasHeader(request, "accept")) append("Accept:");
  if (!HasHeader(request, "expect")) append("Expect:");
  if (sends_body && !HasHeader(request, "content-type")) append("Content-Type:");
  return headers;
}

// The options of one exchange, `proxy` empty for none. Everything set here
// that lives only for the exchange is taken back by ClearExchangeOptions.
void SetExchangeOptions(CURL* curl, const HttpRequest& request, const std::string& proxy,
                        bool sends_body, curl_slist* headers, Exchange& exchange,
                        char* error_text) {
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  if (sends_body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    if (request.method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
}

// Nothing that lives only in one exchange may stay reachable from the handle.
void ClearExchangeOptions(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
}

// The failure of an exchange that libcurl ended with `code`. `surely_proxied`:
// whether libcurl surely went to the proxy the exchange was handed, when
// no-proxy rules could have sent it direct.
DispatchFailure ExchangeFailure(CURL* curl, CURLcode code, const Exchange& exchange,
                                const char* error_text, bool surely_proxied) {
  std::string description = WithoutUserInfo(error_text[0] ? error_text : curl_easy_strerror(code));
  long os_error = 0;
  if (code == CURLE_COULDNT_CONNECT &&
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0) {
    description += ": " + platform::SystemErrorText(static_cast<int>(os_error));
  }
  if (exchange.head_done) {
    return Failure("Error obtaining body: Error obtaining chunk: " + description);
  }
  // The proxy's own URL may hold its password: the failure names the host and
  // port only, as libcurl's description does.
  long connect_status = 0;
  if (exchange.tunnel_requested &&
      curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_status) == CURLE_OK &&
      connect_status >= 300) {
    return Failure("Error during dispatch: the proxy refused the tunnel: " + description);
  }
  if (code == CURLE_COULDNT_RESOLVE_PROXY ||
      (code == CURLE_COULDNT_CONNECT && (surely_proxied || exchange.tunnel_requested))) {
    return Failure("Error during dispatch: the proxy could not be reached: " + description);
  }
  return Failure("Error during dispatch: " + description);
}

// libcurl hands each new TLS connection's OpenSSL context here before the
// handshake, its own settings made.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  static_cast<SystemTrustCheck*>(user)->InstallOn(static_cast<ssl_ctx_st*>(ssl_ctx));
  return CURLE_OK;
}

// The host of a URL ("https://[::1]:9000/b" gives "::1"; a proxy's URL may
// lack its scheme); empty when the URL cannot be read.
std::string UrlHost(const std::string& url_text) {
  std::unique_ptr<CURLU, CurluFree> url(curl_url());
  char* host = nullptr;
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return {};
  }
  std::string_view name(host);
  if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
  std::string out(name);
  curl_free(host);
  return out;
}

// The schemes libcurl takes for a proxy; "socks" is socks4.
constexpr std::string_view kProxySchemes[] = {"http",    "https",  "socks",  "socks4",
                                              "socks4a", "socks5", "socks5h"};

}  // namespace

// Reads the URL as libcurl reads a proxy (lib/url.c, parse_proxy): a URL
// without a scheme gets one guessed from its host name, and the user
// information is decoded.
std::optional<std::string> ProxyUrlProblem(const std::string& url) {
  std::unique_ptr<CURLU, CurluFree> parsed(curl_url());
  if (!parsed) Fatal("out of memory parsing a URL");
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                          CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
      code != CURLUE_OK) {
    return curl_url_strerror(code);
  }
  char* scheme_text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_text, 0) != CURLUE_OK) {
    Fatal("out of memory parsing a URL");
  }
  const std::string scheme = ToAsciiLower(scheme_text);
  curl_free(scheme_text);
  if (std::ranges::find(kProxySchemes, scheme) == std::end(kProxySchemes)) {
    // Without "://" libcurl guesses "ftp" for a host name "ftp.", and so on.
    const bool guessed = url.find("://") == std::string::npos;
    return "the scheme " + scheme + (guessed ? " (guessed from the host name)" : "") +
           " is no proxy's; libcurl takes http, https, socks4, socks4a, socks5 and socks5h";
  }
  if (scheme == "https" &&
      (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTPS_PROXY) == 0) {
    return "this libcurl cannot reach a proxy over https";
  }
  for (const auto& [part, none] : {std::pair{CURLUPART_USER, CURLUE_NO_USER},
                                   std::pair{CURLUPART_PASSWORD, CURLUE_NO_PASSWORD},
                                   std::pair{CURLUPART_HOST, CURLUE_NO_HOST}}) {
    char* value = nullptr;
    const CURLUcode code = curl_url_get(parsed.get(), part, &value, CURLU_URLDECODE);
    curl_free(value);
    if (code != CURLUE_OK && (code != none || part == CURLUPART_HOST)) {
      return curl_url_strerror(code);
    }
  }
  return std::nullopt;
}

CurlTransport::CurlTransport(std::optional<platform::RootCertificates> roots,
                             ProxySettings proxies,
                             const platform::ChainVerifier* system_verifier)
    : roots_(std::move(roots)), proxies_(std::move(proxies)), handle_(curl_easy_init()) {
  if (!handle_) Fatal("could not create an HTTP handle");
  CURL* curl = static_cast<CURL*>(handle_);

  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // With a proxy and a no-proxy list always given (each exchange sets its
  // proxy, empty for none), libcurl reads none of the proxy variables of the
  // process itself.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxies_.no_proxy.c_str());
  // The proxy's answer to CONNECT is not the response: the head callback
  // sees only the endpoint's.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // No time limit ends a request, so a connection whose peer vanished (a NAT
  // or load balancer that dropped the flow, a suspended laptop) would wait
  // for ever. Probes after 60 s of silence, below the idle timeouts of common
  // NATs and load balancers (350 s on AWS, 4 min on Azure), so they also keep
  // the flow open there; then one every 15 s. The system's probe count (9 on
  // Linux, 10 on Windows) gives up on a dead peer after about 3.5 minutes. A
  // server that is merely slow answers the probes and is waited for.
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(curl, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 300L);
  // Only the operating system limits a connection attempt.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  // A bucket named ".." must not be folded away: paths go out as built.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // A listing page is a few hundred kilobytes: read in pieces that size
  // rather than the default 16 KiB, a tenth of the system calls.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &OnBeforeSend);
  // The debug callback is how libcurl tells what it has written; it is only
  // called in verbose mode, and with it set nothing is printed.
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &OnDebug);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

  if (!roots_) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    return;
  }
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // HTTP/2 only where ALPN picks it; "http://" stays HTTP/1.1.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(
      curl, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kTls12Ciphers);
  curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
  curl_easy_setopt(curl, CURLOPT_SSL_EC_CURVES, kGroups);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Trust exactly the roots handed in, not libcurl's built-in bundle paths.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  // An https:// proxy is held to the same rules and roots.
  curl_easy_setopt(
      curl, CURLOPT_PROXY_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_CIPHER_LIST, kTls12Ciphers);
  curl_easy_setopt(curl, CURLOPT_PROXY_TLS13_CIPHERS, kTls13Ciphers);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
  // The roots themselves go in with the first request that needs TLS.
  if (system_verifier) {
    system_trust_ = std::make_unique<SystemTrustCheck>(*system_verifier);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, system_trust_.get());
  }
}

CurlTransport::~CurlTransport() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

std::optional<DispatchFailure> CurlTransport::PrepareTls() {
  if (!roots_) return Failure("error building request: this client speaks plain HTTP only");
  if (!roots_installed_) {
    // Only the first TLS request decodes the whole store.
    const std::string& pem = roots_->Pem();
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_PROXY_CAINFO_BLOB, &blob);
    roots_installed_ = true;
  }
  return std::nullopt;
}

std::expected<BufferedResponse, DispatchFailure> CurlTransport::Send(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  CURL* curl = static_cast<CURL*>(handle_);

  if (auto failure = CheckHeaders(request)) return std::unexpected(std::move(*failure));
  const auto plain = IsPlainHttp(request.url);
  if (!plain) return std::unexpected(std::move(plain.error()));
  const std::string& proxy = proxies_.For(!*plain);
  if (auto failure = CheckSize(request, proxy)) return std::unexpected(std::move(*failure));
  if (!*plain || IsHttpsUrl(proxy)) {
    if (auto failure = PrepareTls()) return std::unexpected(std::move(*failure));
  }

  const bool sends_body = !request.body.empty() || request.method != "GET";
  const HeaderList headers = BuildHeaderList(request, sends_body);
  Exchange exchange;
  exchange.going_out = request.going_out;
  char error_text[CURL_ERROR_SIZE] = "";
  SetExchangeOptions(curl, request, proxy, sends_body, headers.get(), exchange, error_text);
  if (system_trust_) {
    system_trust_->TakeRefusal();
    // The one TLS server of the exchange that may be reached by its address
    // rather than a name: the endpoint, or for a plain http URL the proxy.
    system_trust_->SetAddressedServer(UrlHost(*plain ? proxy : request.url));
  }
  const CURLcode code = curl_easy_perform(curl);
  ClearExchangeOptions(curl);
  // The system's reason for refusing a chain says more than OpenSSL's
  // "unable to get local issuer certificate".
  if (code == CURLE_PEER_FAILED_VERIFICATION && system_trust_) {
    if (auto refusal = system_trust_->TakeRefusal()) {
      return std::unexpected(Failure("Error during dispatch: " + WithoutUserInfo(*refusal)));
    }
  }

  if (exchange.resend_refused) {
    return std::unexpected(
        Failure("Error during dispatch: connection closed before message completed"));
  }
  if (code != CURLE_OK) {
    // Only an empty no-proxy list leaves no doubt that libcurl used the proxy:
    // libcurl tells which it did (CURLINFO_USED_PROXY) only from 8.7.0, and
    // the one here is 7.88.
    const bool surely_proxied = !proxy.empty() && proxies_.no_proxy.empty();
    return std::unexpected(ExchangeFailure(curl, code, exchange, error_text, surely_proxied));
  }

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<int>(status);
  return std::move(exchange.response);
}

}  // namespace bucketcull::s3
