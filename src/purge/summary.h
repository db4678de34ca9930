#ifndef BUCKETCULL_PURGE_SUMMARY_H_
#define BUCKETCULL_PURGE_SUMMARY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/uint128.h"

namespace bucketcull::purge {

// The line printed once after the listing, line feed included: the count and
// total size of the matches, or, when nothing matched, what was searched:
// the bucket, the prefix when one was given (even empty) and the expression's
// text as typed.
std::string SummaryLine(std::uint64_t matched, Uint128 total_size, std::string_view bucket,
                        const std::optional<std::string>& prefix,
                        std::optional<std::string_view> regex_source);

}  // namespace bucketcull::purge

#endif  // BUCKETCULL_PURGE_SUMMARY_H_
