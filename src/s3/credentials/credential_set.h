#ifndef BUCKETCULL_S3_CREDENTIALS_CREDENTIAL_SET_H_
#define BUCKETCULL_S3_CREDENTIALS_CREDENTIAL_SET_H_

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "s3/failure.h"

namespace bucketcull::s3 {

using SystemTime = std::chrono::system_clock::time_point;

// Secrets live here and nowhere else; no function renders a CredentialSet.
struct CredentialSet {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::optional<SystemTime> expiry;

  // Anonymous credentials make requests go out unsigned.
  bool IsAnonymous() const { return access_key_id.empty() && secret_access_key.empty(); }
};

// Answers, for every request, with the credentials that sign it or the
// failure that ends it.
class CredentialProvider {
 public:
  virtual ~CredentialProvider() = default;
  [[nodiscard]] virtual std::expected<CredentialSet, CredentialFailure> Provide() = 0;
};

// Always answers with anonymous credentials.
class AnonymousCredentialProvider : public CredentialProvider {
 public:
  [[nodiscard]] std::expected<CredentialSet, CredentialFailure> Provide() override {
    return CredentialSet{};
  }
};

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_CREDENTIALS_CREDENTIAL_SET_H_
