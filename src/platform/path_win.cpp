/*
 * Lists backslash and slash, since Windows accepts either in a path.
 */
#include "platform/path.h"

namespace bucketcull::platform {

std::string_view PathSeparators() { return "\\/"; }

}  // namespace bucketcull::platform
