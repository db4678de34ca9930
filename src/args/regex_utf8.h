#ifndef BUCKETCULL_ARGS_REGEX_UTF8_H_
#define BUCKETCULL_ARGS_REGEX_UTF8_H_

#include <cstddef>

namespace bucketcull::args {

// The byte length of the UTF-8 sequence that `lead` starts; 1 for any byte
// that cannot start a longer one. Meant for text already known to be valid.
constexpr std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_REGEX_UTF8_H_
