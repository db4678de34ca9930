#include "platform/chain_verifier.h"

namespace bucketcull::platform {

// Linux trusts exactly the roots of its store, which OpenSSL checks itself.
const ChainVerifier* SystemChainVerifier() { return nullptr; }

}  // namespace bucketcull::platform
