/*
 * Builds the credential provider from the settings in `env` and the platform's own process and
 * file functions, with the cache in front of the chain.
 */
#include "s3/credentials/default_provider.h"

#include <utility>

#include "platform/process.h"
#include "platform/system.h"
#include "s3/credentials/cache.h"
#include "s3/credentials/chain.h"

namespace bucketcull::s3 {

// The cache keeps a reference to `clock`, which must therefore outlive the provider.
std::unique_ptr<CredentialProvider> MakeDefaultCredentialProvider(
    const Environment& env, const Clock& clock, HttpTransportFactory make_transport) {
  CredentialWorld world{std::move(make_transport), &platform::RunProcess, &platform::ReadFile};
  return std::make_unique<CachingCredentialProvider>(
      std::make_unique<CredentialChain>(ReadChainSettings(env, platform::ProfileFolder(env)),
                                        std::move(world)),
      clock);
}

}  // namespace bucketcull::s3
