#ifndef BUCKETCULL_S3_SYSTEM_TRUST_H_
#define BUCKETCULL_S3_SYSTEM_TRUST_H_

#include <optional>
#include <string>

#include "platform/chain_verifier.h"

struct ssl_ctx_st;        // OpenSSL's SSL_CTX
struct x509_store_ctx_st;  // OpenSSL's X509_STORE_CTX

namespace bucketcull::s3 {

// OpenSSL's check of a TLS server's certificate chain, completed by the
// system's chain verifier. OpenSSL checks the chain against the roots handed
// to it first; only when it finds no trusted root for the chain the server
// sent is the system asked about the same certificates, and its answer
// decides. Every other fault OpenSSL finds (an expired certificate, a bad
// signature, a wrong usage) refuses the chain without asking. The host name
// is checked by libcurl afterwards, whoever accepted the chain.
class SystemTrustCheck {
 public:
  explicit SystemTrustCheck(const platform::ChainVerifier& verifier) : verifier_(verifier) {}

  SystemTrustCheck(const SystemTrustCheck&) = delete;
  SystemTrustCheck& operator=(const SystemTrustCheck&) = delete;

  // Makes every connection made with `ssl_ctx` check its server's chain
  // here. This object must outlive the context.
  void InstallOn(ssl_ctx_st* ssl_ctx);

  // The name the system is given for a server that was sent no name in the
  // handshake (SNI), which libcurl leaves out for a server reached by its
  // address: that address, without brackets.
  void SetAddressedServer(std::string address) { addressed_server_ = std::move(address); }

  // Why the system refused the last chain refused since the last call, as
  // the failure shows it ("SSL certificate problem: ..."); then forgets it.
  std::optional<std::string> TakeRefusal();

  // The check itself, as OpenSSL calls it for a connection's chain: 1 when
  // the chain is accepted, leaving the store's error at X509_V_OK (which
  // libcurl requires after the handshake); 0 otherwise, with OpenSSL's error.
  static int Check(x509_store_ctx_st* store, void* self);

 private:
  const platform::ChainVerifier& verifier_;
  std::string addressed_server_;
  std::optional<std::string> refusal_;
};

// Whether an OpenSSL verification error says only that no trusted root was
// found for the chain the server sent, the one fault the system is asked
// about.
bool IsNoTrustedRoot(int x509_error);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_SYSTEM_TRUST_H_
