#ifndef BUCKETCULL_PLATFORM_PROFILE_DIR_H_
#define BUCKETCULL_PLATFORM_PROFILE_DIR_H_

#include <optional>
#include <string>

#include "platform/environment.h"

namespace bucketcull::platform {

// The current user's profile folder, where the AWS tools keep ".aws": on Unix
// HOME when set and not empty, else the home folder of the password database;
// nullopt when neither gives one.
std::optional<std::string> ProfileFolder(const Environment& env);

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_PROFILE_DIR_H_
