#ifndef BUCKETCULL_PLATFORM_TRUST_STORE_WIN_H_
#define BUCKETCULL_PLATFORM_TRUST_STORE_WIN_H_

#include <expected>
#include <string_view>

#include "platform/trust_store.h"

namespace bucketcull::platform {

// LoadRootCertificates on Windows reads the current user's system store
// "ROOT"; this reads the current user's system store of any name, so that
// tests can point it at a store they fill themselves. A store that does not
// exist yet is an empty store (as the system opens it).
[[nodiscard]] std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificatesFromStore(
    std::string_view store_name);

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_TRUST_STORE_WIN_H_
