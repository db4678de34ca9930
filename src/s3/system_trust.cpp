#include "s3/system_trust.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string_view>
#include <utility>
#include <vector>

namespace bucketcull::s3 {
namespace {

// A certificate in DER; empty if it cannot be encoded.
std::string Der(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (length <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// The certificates the server sent, its own first.
std::vector<std::string> SentChain(X509_STORE_CTX* store) {
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  std::vector<std::string> chain{Der(leaf)};
  // OpenSSL hands the whole chain as sent, the server's own certificate
  // included, as the untrusted ones.
  const STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  for (int i = 0; i < sk_X509_num(sent); ++i) {
    X509* cert = sk_X509_value(sent, i);
    if (X509_cmp(cert, leaf) != 0) chain.push_back(Der(cert));
  }
  return chain;
}

// The name the connection was made to: what libcurl sent as the server's
// name, without its trailing dot, or for a server reached by its address,
// that address.
std::string ServerName(X509_STORE_CTX* store, const std::string& addressed_server) {
  const auto* ssl = static_cast<const SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const char* sent = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
  if (!sent) return addressed_server;
  std::string_view name(sent);
  if (name.ends_with('.')) name.remove_suffix(1);
  return std::string(name);
}

}  // namespace

bool IsNoTrustedRoot(int x509_error) {
  switch (x509_error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return true;
    default:
      return false;
  }
}

void SystemTrustCheck::InstallOn(ssl_ctx_st* ssl_ctx) {
  SSL_CTX_set_cert_verify_callback(ssl_ctx, &SystemTrustCheck::Check, this);
}

std::optional<std::string> SystemTrustCheck::TakeRefusal() { return std::exchange(refusal_, {}); }

int SystemTrustCheck::Check(X509_STORE_CTX* store, void* self) {
  auto& check = *static_cast<SystemTrustCheck*>(self);
  if (X509_verify_cert(store) == 1) return 1;
  if (!IsNoTrustedRoot(X509_STORE_CTX_get_error(store))) return 0;
  const std::vector<std::string> chain = SentChain(store);
  const auto verdict = check.verifier_.Verify(chain, ServerName(store, check.addressed_server_));
  if (!verdict) {
    check.refusal_ = "SSL certificate problem: " + verdict.error();
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

}  // namespace bucketcull::s3
