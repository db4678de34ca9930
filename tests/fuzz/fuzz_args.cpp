// The command line: the input split at NUL bytes is the argument list after
// the program's name. Every list gives arguments or an exit with its texts;
// the status is one of 0 and 2.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "args/args.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> argv{"bucketcull"};
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    argv.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const bool styled = size > 0 && (data[0] & 1);
  const auto parsed = bucketcull::args::ParseArgs(argv, {styled, styled});
  if (!parsed) {
    FUZZ_CHECK(parsed.error().status == 0 || parsed.error().status == 2, input);
  }
  return 0;
}
