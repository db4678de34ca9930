#ifndef BUCKETCULL_TESTS_COMMON_COLLIDING_NAMES_H_
#define BUCKETCULL_TESTS_COMMON_COLLIDING_NAMES_H_

// XML names that all share one value of libstdc++'s std::hash<std::string>
// (and std::hash<std::string_view>), as a hostile server could send them: a
// hash table of such names turns every lookup into a walk through all of
// them.
//
// The hash is MurmurHash64A with a fixed seed. It folds each 8-byte block b
// into its state h as h' = (h ^ F(b)) * kMul, and F is a bijection, so the
// block that leads from any state to any chosen state can be solved for.
// Such a block is only rarely made of name characters (about 1 try in
// 57,000), so each name is two steps of two blocks: `per_step` ways from the
// start to one middle state, and `per_step` ways from there to one end
// state, which give per_step * per_step names of 32 characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bucketcull::testing {

namespace colliding_names_detail {

constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
constexpr std::uint64_t kSeed = 0xc70f6907ULL;

// kMul's inverse modulo 2^64, by Newton's iteration.
constexpr std::uint64_t Inverse(std::uint64_t a) {
  std::uint64_t x = a;  // right in the low 3 bits for any odd a
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}
constexpr std::uint64_t kMulInverse = Inverse(kMul);
static_assert(kMul * kMulInverse == 1);

constexpr std::uint64_t ShiftMix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse
constexpr std::uint64_t Mix(std::uint64_t block) { return ShiftMix(block * kMul) * kMul; }
constexpr std::uint64_t Unmix(std::uint64_t mixed) {
  return ShiftMix(mixed * kMulInverse) * kMulInverse;
}

constexpr std::uint64_t Step(std::uint64_t state, std::uint64_t block) {
  return (state ^ Mix(block)) * kMul;
}

inline bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// `count` distinct 16-character texts, each starting with a letter, that all
// lead from `from` to `to`.
inline std::vector<std::string> Paths(std::uint64_t from, std::uint64_t to, std::size_t count) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEF";
  std::vector<std::string> paths;
  for (std::uint64_t n = 0; paths.size() < count; ++n) {
    // The first block: n written in 32 letters, five bits a letter.
    std::uint64_t first = 0;
    for (int i = 0; i < 8; ++i) {
      first |= static_cast<std::uint64_t>(kLetters[(n >> (5 * i)) & 31]) << (8 * i);
    }
    const std::uint64_t second = Unmix((to * kMulInverse) ^ Step(from, first));
    bool name = true;
    for (int i = 0; i < 8 && name; ++i) name = IsNameChar(static_cast<unsigned char>(second >> (8 * i)));
    if (!name) continue;
    std::string path;
    for (const std::uint64_t block : {first, second}) {
      for (int i = 0; i < 8; ++i) path += static_cast<char>(block >> (8 * i));
    }
    paths.push_back(path);
  }
  return paths;
}

}  // namespace colliding_names_detail

// per_step * per_step distinct names of 32 characters with one hash.
inline std::vector<std::string> CollidingNames(std::size_t per_step) {
  using namespace colliding_names_detail;
  const std::uint64_t start = kSeed ^ (32 * kMul);  // the state before the first block
  const std::uint64_t middle = 0x0123456789abcdefULL;
  const std::uint64_t end = 0xfedcba9876543210ULL;
  const std::vector<std::string> heads = Paths(start, middle, per_step);
  const std::vector<std::string> tails = Paths(middle, end, per_step);
  std::vector<std::string> names;
  names.reserve(per_step * per_step);
  for (const std::string& head : heads) {
    for (const std::string& tail : tails) names.push_back(head + tail);
  }
  return names;
}

}  // namespace bucketcull::testing

#endif  // BUCKETCULL_TESTS_COMMON_COLLIDING_NAMES_H_
