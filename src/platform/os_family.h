#ifndef BUCKETCULL_PLATFORM_OS_FAMILY_H_
#define BUCKETCULL_PLATFORM_OS_FAMILY_H_

#include <string_view>

namespace bucketcull::platform {

// One lower-case word for the operating system the program was built for,
// as the user-agent names it: "linux", "macos", "windows" or "unix".
std::string_view OsFamily();

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_OS_FAMILY_H_
