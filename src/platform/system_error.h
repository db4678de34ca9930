#ifndef BUCKETCULL_PLATFORM_SYSTEM_ERROR_H_
#define BUCKETCULL_PLATFORM_SYSTEM_ERROR_H_

#include <string>

namespace bucketcull::platform {

// The system's text for an OS error code, followed by the code:
// "Broken pipe (os error 32)". The one place OS error codes become text.
std::string SystemErrorText(int code);

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_SYSTEM_ERROR_H_
