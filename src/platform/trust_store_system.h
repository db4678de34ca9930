#ifndef BUCKETCULL_PLATFORM_TRUST_STORE_SYSTEM_H_
#define BUCKETCULL_PLATFORM_TRUST_STORE_SYSTEM_H_

// Between the trust store's shared part (trust_store.cpp) and the part each
// system writes (trust_store_<system>.cpp); nothing else includes it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/trust_store.h"

namespace bucketcull::platform {

// What a system's store holds, before any certificate is decoded: the part
// each system writes (trust_store_<system>.cpp), for the shared part
// (trust_store.cpp) to decode, filter and bundle.
struct StoreContent {
  struct Block {
    std::string type;  // the PEM label: "CERTIFICATE", "TRUSTED CERTIFICATE", ...
    std::string der;
  };
  std::vector<Block> blocks;  // in store order
  // Whether a certificate's own extended key usage is still to be checked
  // once it is decoded; a store that has already answered for each one says
  // no.
  bool check_usage = true;
  // The first location that could not be read.
  std::optional<TrustStoreFailure> unreadable;
  // The files and folders looked in, in order, for a store that is not one
  // place.
  std::vector<std::string> tried;
};
StoreContent ReadSystemStore(const Environment& env);
// The blocks of a PEM text, in order; text that is not a block is skipped
// and the rest of the text is still read.
std::vector<StoreContent::Block> PemBlocks(std::string_view pem);
[[nodiscard]] std::expected<RootCertificates, TrustStoreFailure> RootCertificatesFrom(
    StoreContent content);

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_TRUST_STORE_SYSTEM_H_
