/*
 * Turns a false condition into its text and place on stderr, then the input's bytes in escaped
 * form, then an abort; the input argument is evaluated only on failure.
 */
#ifndef BUCKETCULL_TESTS_FUZZ_FUZZ_CHECK_H_
#define BUCKETCULL_TESTS_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Ends the run with the input's verdicts printed: libFuzzer keeps the input
// as a crash, the corpus replay fails.
#define FUZZ_CHECK(condition, input)                                                     \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      bucketcull::fuzzing::PrintInput(input);                                            \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace bucketcull::fuzzing {

inline void PrintInput(std::string_view input) {
  std::fputs("input: \"", stderr);
  // Unsigned because plain char may be signed: byte 0xFF would then widen to -1 and print as
  // \xffffffff instead of \xff.
  for (unsigned char c : input) {
    // Quote and backslash are escaped too, so neither can be mistaken for the closing quote or the
    // start of an escape: a"b prints as a\x22b.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputs("\"\n", stderr);
}

}  // namespace bucketcull::fuzzing

#endif  // BUCKETCULL_TESTS_FUZZ_FUZZ_CHECK_H_
