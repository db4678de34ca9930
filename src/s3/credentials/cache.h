#ifndef BUCKETCULL_S3_CREDENTIALS_CACHE_H_
#define BUCKETCULL_S3_CREDENTIALS_CACHE_H_

#include <memory>
#include <mutex>
#include <optional>

#include "common/clock.h"
#include "s3/credentials/credential_set.h"

namespace bucketcull::s3 {

// Runs the inner provider once and keeps its answer: credentials until 20
// seconds before they expire (then it asks again), a failure for its whole
// life. Credentials that come back already that close to expiry are used
// once; the next request asks again.
class CachingCredentialProvider : public CredentialProvider {
 public:
  CachingCredentialProvider(std::unique_ptr<CredentialProvider> inner, const Clock& clock);
  [[nodiscard]] std::expected<CredentialSet, CredentialFailure> Provide() override;

 private:
  std::unique_ptr<CredentialProvider> inner_;
  const Clock& clock_;
  std::mutex mutex_;  // held while the inner provider runs
  std::optional<std::expected<CredentialSet, CredentialFailure>> cached_;
};

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_CREDENTIALS_CACHE_H_
