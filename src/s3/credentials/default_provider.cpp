#include "s3/credentials/default_provider.h"

#include <optional>
#include <utility>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/trust_store.h"
#include "s3/credentials/cache.h"
#include "s3/credentials/chain.h"
#include "s3/curl_transport.h"

namespace bucketcull::s3 {

std::unique_ptr<CredentialProvider> MakeDefaultCredentialProvider(const Environment& env,
                                                                  const Clock& clock) {
  // Only an https container endpoint needs the trust store; it is loaded
  // then, from the same variables the S3 transport honours.
  MapEnvironment tls_env;
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    if (auto value = env.Get(name)) tls_env.Set(name, std::move(*value));
  }
  CredentialWorld world{[tls_env](bool https) -> std::unique_ptr<HttpTransport> {
                          std::optional<platform::RootCertificates> roots;
                          if (https) {
                            if (auto loaded = platform::LoadRootCertificates(tls_env))
                              roots = std::move(*loaded);
                          }
                          return std::make_unique<CurlTransport>(std::move(roots));
                        },
                        &platform::RunProcess, &platform::ReadFile};
  return std::make_unique<CachingCredentialProvider>(
      std::make_unique<CredentialChain>(ReadChainSettings(env, platform::ProfileFolder(env)),
                                        std::move(world)),
      clock);
}

}  // namespace bucketcull::s3
