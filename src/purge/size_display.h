#ifndef BUCKETCULL_PURGE_SIZE_DISPLAY_H_
#define BUCKETCULL_PURGE_SIZE_DISPLAY_H_

#include <string>

#include "common/uint128.h"

namespace bucketcull::purge {

// The IEC units, powers of 1024; nothing beyond ZiB.
enum class SizeUnit { kB, kKiB, kMiB, kGiB, kTiB, kPiB, kEiB, kZiB };

// A byte count prepared for display.
struct DisplaySize {
  double value = 0;
  SizeUnit unit = SizeUnit::kB;
};

// The largest unit that `bytes` strictly exceeds, decided on the exact count
// (so 1024 stays "1024 B"); the value is the count's nearest double scaled by
// that unit's power of two.
DisplaySize SelectDisplaySize(Uint128 bytes);

// "0 B", "1024 B", "1.00 KiB", "117.74 MiB": bytes without decimals, every
// other unit with two, rounded correctly from the double (ties to even).
std::string SizeText(const DisplaySize& size);

// The nearest double to `value`, halfway cases to the even neighbour.
double NearestDouble(Uint128 value);

}  // namespace bucketcull::purge

#endif  // BUCKETCULL_PURGE_SIZE_DISPLAY_H_
