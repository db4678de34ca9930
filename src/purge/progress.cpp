/*
 * Formats counts and durations as one-line progress texts; the two progress functions end with
 * ElapsedText and keep no state between calls.
 */
#include "purge/progress.h"

#include <cstdio>

#include "purge/size_display.h"

namespace bucketcull::purge {

// Fractions of a second are dropped. 3,723,000 ms is 3723 s: 1 hour, 3723 / 60 % 60 = 2 minutes
// and 3 seconds, so "1:02:03"; below an hour the minutes are not padded.
std::string ElapsedText(std::chrono::milliseconds elapsed) {
  const auto seconds = static_cast<long long>(elapsed.count() / 1000);
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

std::string ListingProgress(std::uint64_t listed, std::uint64_t matched, Uint128 total_size,
                            std::chrono::milliseconds elapsed) {
  std::string text = "Listed " + std::to_string(listed) + " objects, " + std::to_string(matched) +
                     " matched (" + SizeText(SelectDisplaySize(total_size)) + "), ";
  return text + ElapsedText(elapsed);
}

std::string DeletionProgress(std::uint64_t deleted, std::uint64_t matched, std::uint64_t batches,
                             std::chrono::milliseconds deleting,
                             std::chrono::milliseconds elapsed) {
  char rate[32];
  const double seconds = static_cast<double>(deleting.count()) / 1000;
  // 12 batches in 5000 ms give "2.4"; a deletion time of zero gives "0.0" instead of a division by
  // zero.
  std::snprintf(rate, sizeof rate, "%.1f",
                seconds > 0 ? static_cast<double>(batches) / seconds : 0.0);
  return "Deleted " + std::to_string(deleted) + " of " + std::to_string(matched) + " objects, " +
         rate + " batches/s, " + ElapsedText(elapsed);
}

}  // namespace bucketcull::purge
