/*
 * Turns a 128-bit value into decimal text by repeated division by ten.
 */
#include "common/uint128.h"

#include <algorithm>

namespace bucketcull {

std::string ToDecimal(Uint128 value) {
  std::string digits;
  // The body runs once even for zero, giving "0".
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace bucketcull
