#ifndef BUCKETCULL_S3_CURL_TRANSPORT_H_
#define BUCKETCULL_S3_CURL_TRANSPORT_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/chain_verifier.h"
#include "platform/trust_store.h"
#include "s3/http.h"
#include "s3/proxy_settings.h"
#include "s3/system_trust.h"

namespace bucketcull::s3 {

// HttpTransport on one libcurl easy handle, kept for the transport's life so
// that consecutive requests to one host share one connection (idle for at
// most 90 s). Requests are carried strictly one at a time.
//
// HTTPS: TLS 1.2 and 1.3 only, ECDHE with AEAD ciphers only, groups X25519,
// P-256 and P-384, the peer's certificate and host name verified against
// exactly the given roots (and the system's verifier, when given); HTTP/2
// when the server picks it through ALPN, HTTP/1.1 otherwise. Plain "http://"
// URLs speak HTTP/1.1. Redirects are not followed, and apart from libcurl
// resending a request once when its reused connection turns out dead,
// nothing is retried.
//
// Proxies are the ones handed in and no others: an https URL goes through a
// CONNECT tunnel, so TLS runs end to end with the endpoint and is verified
// against its name; a plain http URL is handed to the proxy whole. Every
// connection sends TCP keepalive probes, so a peer that vanished is noticed
// although no time limit applies to a request.
class CurlTransport : public HttpTransport {
 public:
  // `roots`: the trusted roots. Without them the transport speaks plain HTTP
  // only (the credential endpoints need no more). `proxies`: empty for a
  // transport that always connects directly. `system_verifier`: when given,
  // a chain for which the roots hold no trusted root is the system's to
  // judge (SystemTrustCheck); its refusal is the failure's reason.
  CurlTransport(std::optional<platform::RootCertificates> roots, ProxySettings proxies,
                const platform::ChainVerifier* system_verifier = nullptr);
  ~CurlTransport() override;

  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  [[nodiscard]] std::expected<BufferedResponse, DispatchFailure> Send(
      const HttpRequest& request) override;

 private:
  // Hands the roots to libcurl before the first TLS request; fails when the
  // transport has none.
  std::optional<DispatchFailure> PrepareTls();

  std::mutex mutex_;  // one exchange at a time on the handle
  std::optional<platform::RootCertificates> roots_;
  ProxySettings proxies_;
  bool roots_installed_ = false;
  std::unique_ptr<SystemTrustCheck> system_trust_;  // with a system verifier only
  void* handle_;  // CURL*, kept out of this header
};

// Why libcurl would not take `url` as a proxy, in its words ("Port number
// was not a decimal number between 0 and 65535"), or nothing when it would.
// libcurl reads a proxy only when a request first needs it, and its message
// then quotes the whole URL, password included; checked up front, a proxy it
// cannot read ends the run before any request, with a message of our own.
std::optional<std::string> ProxyUrlProblem(const std::string& url);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_CURL_TRANSPORT_H_
