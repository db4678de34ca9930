#ifndef BUCKETCULL_PLATFORM_MEMORY_H_
#define BUCKETCULL_PLATFORM_MEMORY_H_

namespace bucketcull::platform {

// Every listing page is a few hundred kilobytes that are allocated, parsed
// and freed again. By default the allocator hands such blocks straight back
// to the system and faults them in anew for the next page, which costs more
// CPU than the parsing itself; this keeps them for reuse.
void KeepFreedMemoryForReuse();

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_MEMORY_H_
