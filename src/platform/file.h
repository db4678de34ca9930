#ifndef BUCKETCULL_PLATFORM_FILE_H_
#define BUCKETCULL_PLATFORM_FILE_H_

#include <expected>
#include <string>

namespace bucketcull::platform {

// The whole content of a regular file, or the OS error code of the failure
// (for SystemErrorText). Anything else at the path, a folder, a device or a
// pipe, is a failure without a byte being read, so a read never waits on a
// writer.
[[nodiscard]] std::expected<std::string, int> ReadFile(const std::string& path);

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_FILE_H_
