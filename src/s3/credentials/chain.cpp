// Placeholder until the credential chain lands.
#include "s3/credentials/chain.h"

namespace bucketcull::s3 {

std::unique_ptr<CredentialProvider> MakeDefaultCredentialProvider(const Environment&,
                                                                  const Clock&) {
  return std::make_unique<AnonymousCredentialProvider>();
}

}  // namespace bucketcull::s3
