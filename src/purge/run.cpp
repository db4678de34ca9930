// Placeholder until the purge run lands.
#include "purge/run.h"

#include "common/debug_quote.h"

namespace bucketcull::purge {

std::string DebugRendering(const RunError&) { return DebugQuote("Error deleting objects"); }

std::expected<void, RunError> RunPurge(const args::Args&, s3::Client&, OutputStream&,
                                       OutputStream&) {
  return {};
}

}  // namespace bucketcull::purge
