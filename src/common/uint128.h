#ifndef BUCKETCULL_COMMON_UINT128_H_
#define BUCKETCULL_COMMON_UINT128_H_

#include <string>

namespace bucketcull {

// Total sizes are summed in 128 bits with wrap-around: a sum of signed 64-bit
// sizes can never overflow unnoticed in practice, and wrap-around is defined.
__extension__ typedef unsigned __int128 Uint128;

// Plain decimal, no grouping.
std::string ToDecimal(Uint128 value);

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_UINT128_H_
