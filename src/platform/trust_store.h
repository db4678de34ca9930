#ifndef BUCKETCULL_PLATFORM_TRUST_STORE_H_
#define BUCKETCULL_PLATFORM_TRUST_STORE_H_

#include <expected>
#include <memory>
#include <string>

#include "platform/environment.h"

namespace bucketcull::platform {

struct TrustStoreFailure {
  enum class Kind {
    // The store could not be read at all; `detail` is the system error in
    // debug form.
    kUnreadable,
    // The store was read but held no certificate usable for server
    // authentication.
    kEmpty,
  };
  Kind kind;
  std::string detail;
};

// The platform's root certificates that may vouch for a TLS server: those
// with no extended key usage or one that includes server authentication.
// Certificates that cannot be parsed are skipped. On Unix the store is
// OpenSSL's default certificate file and hashed directory, each overridden by
// SSL_CERT_FILE / SSL_CERT_DIR (read from `env`) exactly as OpenSSL does.
class RootCertificates {
 public:
  struct State;
  explicit RootCertificates(std::unique_ptr<State> state);
  RootCertificates(RootCertificates&&) noexcept;
  RootCertificates& operator=(RootCertificates&&) noexcept;
  ~RootCertificates();

  // The certificates as one PEM bundle, without duplicates. Decoding a
  // certificate is the costly part of loading a store, and a run over plain
  // HTTP needs none: the load decodes only as far as the first usable one,
  // and the first call here decodes the rest.
  const std::string& Pem();

 private:
  std::unique_ptr<State> state_;
};

// Reads the whole store now, and fails as described by TrustStoreFailure.
[[nodiscard]] std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificates(
    const Environment& env);

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_TRUST_STORE_H_
