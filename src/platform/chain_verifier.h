#ifndef BUCKETCULL_PLATFORM_CHAIN_VERIFIER_H_
#define BUCKETCULL_PLATFORM_CHAIN_VERIFIER_H_

// The system's own judgement of a TLS server's certificate chain, for a
// system whose trust is more than a list of roots. Windows keeps most of the
// roots it trusts out of the ROOT store, in its automatic root update list,
// and puts one into ROOT only when its chain engine first builds a chain to
// it: a chain that the ROOT store's roots cannot vouch for may still be one
// that Windows trusts. Linux trusts exactly its roots and has no verifier.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace bucketcull::platform {

class ChainVerifier {
 public:
  virtual ~ChainVerifier() = default;

  // `chain`: the certificates a TLS server sent, each in DER, its own first.
  // `host`: the name the connection was made to, without a trailing dot.
  // Nothing when the system trusts the chain for a TLS server of that name;
  // otherwise the system's reason, a phrase for the user that says what to
  // do where the system has a remedy ("the chain ends in the root ..., which
  // Windows does not trust; to trust ..."). No revocation is checked. May take
  // as long as the system needs to fetch what it lacks (on Windows at most
  // 15 seconds per fetch).
  [[nodiscard]] virtual std::expected<void, std::string> Verify(
      std::span<const std::string> chain, std::string_view host) const = 0;
};

// The system's verifier, null on a system that has none. Lives as long as
// the process; may be used from any thread.
const ChainVerifier* SystemChainVerifier();

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_CHAIN_VERIFIER_H_
