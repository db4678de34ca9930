#ifndef BUCKETCULL_ARGS_REGEX_PROGRAM_H_
#define BUCKETCULL_ARGS_REGEX_PROGRAM_H_

// How every RE2 program built for a --regex is configured: the compiled
// expression itself, the class tables computed with RE2 and the trial
// compilations that locate a fault must all agree.

#include <re2/re2.h>

#include <cstdint>

namespace bucketcull::args {

// The most memory, in bytes, that a compiled expression may take.
inline constexpr std::int64_t kProgramLimit = 10485760;

// Quiet (RE2 logs nothing), UTF-8, case-sensitive, and a memory budget
// that leaves kProgramLimit to the compiled program: RE2 gives it two thirds
// of max_mem.
inline RE2::Options ProgramOptions() {
  RE2::Options options(RE2::Quiet);
  options.set_max_mem(kProgramLimit / 2 * 3);
  return options;
}

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_REGEX_PROGRAM_H_
