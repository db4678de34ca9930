// The AWS config and shared credentials files and a credential process's
// command line: any text is read without a crash, a leak or undefined
// behaviour.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "s3/credentials/parsing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  bucketcull::s3::ParseConfigFile(input);
  bucketcull::s3::ParseCredentialsFile(input);
  bucketcull::s3::SplitShellWords(input);
  return 0;
}
