// The JSON credential documents (container and instance-metadata services, a
// credential process's output): any text gives credentials or none, never an
// exception, a crash or undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "s3/credentials/parsing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto document = bucketcull::s3::ParseCredentialsDocument(input)) {
    FUZZ_CHECK(!document->IsAnonymous(), input);
  }
  if (const auto output = bucketcull::s3::ParseProcessOutput(input)) {
    FUZZ_CHECK(!output->IsAnonymous(), input);
  }
  return 0;
}
