#include "platform/memory.h"

namespace bucketcull::platform {

// The Windows heap already keeps freed blocks of this size for reuse (its
// low-fragmentation front end and segment cache); there is nothing to tune.
void KeepFreedMemoryForReuse() {}

}  // namespace bucketcull::platform
