#ifndef BUCKETCULL_PLATFORM_TRUST_STORE_H_
#define BUCKETCULL_PLATFORM_TRUST_STORE_H_

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/environment.h"

namespace bucketcull::platform {

struct StoreContent;  // trust_store_system.h

struct TrustStoreFailure {
  enum class Kind {
    // A certificate file or folder could not be read; `location` is its path.
    kFileUnreadable,
    // A system certificate store could not be opened; `location` is its name.
    kStoreUnreadable,
    // The store was read but held no certificate usable for server
    // authentication; `location` lists the places looked in, when the
    // store is more than one.
    kEmpty,
  };
  Kind kind;
  std::string location;
  int os_code = 0;  // the system's error code, for SystemErrorText
};

// The platform's root certificates that may vouch for a TLS server: those
// with no extended key usage or one that includes server authentication.
// Certificates that cannot be parsed are skipped. On Linux the store is
// OpenSSL's default certificate file and hashed directory, each overridden by
// SSL_CERT_FILE / SSL_CERT_DIR (read from `env`) exactly as OpenSSL does;
// when neither is set and the defaults hold nothing, the first bundle found
// of those distributions keep. On Windows it is the current user's system
// store "ROOT".
class RootCertificates {
 public:
  RootCertificates(RootCertificates&&) noexcept;
  RootCertificates& operator=(RootCertificates&&) noexcept;
  ~RootCertificates();

  // The certificates as one PEM bundle, without duplicates. Decoding a
  // certificate is the costly part of loading a store, and a run over plain
  // HTTP needs none: the load decodes only as far as the first usable one,
  // and the first call here decodes the rest.
  const std::string& Pem();

 private:
  struct State;
  friend std::expected<RootCertificates, TrustStoreFailure> RootCertificatesFrom(
      StoreContent content);
  explicit RootCertificates(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// Reads the whole store now. A location that cannot be read fails the load
// only when no usable certificate is found elsewhere.
[[nodiscard]] std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificates(
    const Environment& env);

// The most a certificate file is read to (SSL_CERT_FILE, a bundle, a file of
// SSL_CERT_DIR, the CA bundle the user names): a bundle of every public root
// takes some 200 KiB. A larger file fails as an unreadable one.
inline constexpr std::size_t kMaxCertificateFileSize = std::size_t{16} << 20;

// The certificates of one PEM file, as roots in place of the system's store
// (a CA bundle the user names); usable ones only, as for the store. Fails
// when the file cannot be read or holds no usable certificate.
[[nodiscard]] std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificatesFromFile(
    const std::string& path);

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_TRUST_STORE_H_
