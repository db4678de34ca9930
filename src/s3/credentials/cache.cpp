#include "s3/credentials/cache.h"

namespace bucketcull::s3 {
namespace {

// How long credentials may still be used before they expire.
constexpr std::chrono::seconds kExpiryMargin{20};

}  // namespace

CachingCredentialProvider::CachingCredentialProvider(std::unique_ptr<CredentialProvider> inner,
                                                     const Clock& clock)
    : inner_(std::move(inner)), clock_(clock) {}

std::expected<CredentialSet, CredentialFailure> CachingCredentialProvider::Provide() {
  std::lock_guard lock(mutex_);
  if (cached_) {
    if (!cached_->has_value()) return *cached_;  // a failure is final
    const auto& expiry = (*cached_)->expiry;
    if (!expiry || *expiry >= clock_.Now() + kExpiryMargin) return *cached_;
  }
  cached_ = inner_->Provide();
  return *cached_;
}

}  // namespace bucketcull::s3
