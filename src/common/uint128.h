#ifndef BUCKETCULL_COMMON_UINT128_H_
#define BUCKETCULL_COMMON_UINT128_H_

#include <string>

namespace bucketcull {

// Total sizes are summed in 128 bits with wrap-around: a sum of signed 64-bit
// sizes can never overflow unnoticed in practice, and wrap-around is defined.
// The type is a compiler extension; this header is the one place that names
// it, so a compiler without one needs only a class with the same operators
// here.
#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Uint128;
#else
#error "Uint128 needs a 128-bit unsigned type for this compiler"
#endif

// Plain decimal, no grouping.
std::string ToDecimal(Uint128 value);

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_UINT128_H_
