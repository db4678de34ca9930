#ifndef BUCKETCULL_PURGE_PROGRESS_H_
#define BUCKETCULL_PURGE_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "common/uint128.h"

namespace bucketcull::purge {

// The texts of the live status line (common/status_line.h).

// "Listed 1234000 objects, 1520 matched (2.31 GiB), 0:41": the size in the
// summary line's form.
std::string ListingProgress(std::uint64_t listed, std::uint64_t matched, Uint128 total_size,
                            std::chrono::milliseconds elapsed);

// "Deleted 12000 of 250000 objects, 2.4 batches/s, 1:12": the batches per
// second since the first batch was sent; the time since the run began.
std::string DeletionProgress(std::uint64_t deleted, std::uint64_t matched, std::uint64_t batches,
                             std::chrono::milliseconds deleting,
                             std::chrono::milliseconds elapsed);

// "0:07", "12:05", "1:02:03".
std::string ElapsedText(std::chrono::milliseconds elapsed);

}  // namespace bucketcull::purge

#endif  // BUCKETCULL_PURGE_PROGRESS_H_
