/*
 * Picks the word at compile time, with "unix" as the fallback.
 */
#include "platform/os_family.h"

namespace bucketcull::platform {

std::string_view OsFamily() {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unix";
#endif
}

}  // namespace bucketcull::platform
