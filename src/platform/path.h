#ifndef BUCKETCULL_PLATFORM_PATH_H_
#define BUCKETCULL_PLATFORM_PATH_H_

#include <string_view>

namespace bucketcull::platform {

// The characters that separate the components of a path on this system.
std::string_view PathSeparators();

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_PATH_H_
