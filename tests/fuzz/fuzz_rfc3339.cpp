// RFC 3339 dates of credential expiry: any text gives an instant or none.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "s3/credentials/parsing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bucketcull::s3::ParseRfc3339(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
