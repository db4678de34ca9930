/*
 * Gives the fixed word for Windows builds.
 */
#include "platform/os_family.h"

namespace bucketcull::platform {

std::string_view OsFamily() { return "windows"; }

}  // namespace bucketcull::platform
