#include <gtest/gtest.h>

#include <cstdlib>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "platform/memory.h"

namespace bucketcull::platform {
namespace {

#if defined(M_MMAP_THRESHOLD) && defined(__GLIBC__)
// A page-sized response block must come from the heap once the tuning is in
// place, not from a mapping of its own that is unmapped again on free.
TEST(KeepFreedMemoryForReuse, PageSizedBlocksComeFromTheHeap) {
  KeepFreedMemoryForReuse();
  const int mapped_before = mallinfo2().hblks;
  void* block = std::malloc(4 * 1024 * 1024);
  ASSERT_NE(block, nullptr);
  const int mapped_during = mallinfo2().hblks;
  std::free(block);
  EXPECT_EQ(mapped_during, mapped_before);
}
#endif

}  // namespace
}  // namespace bucketcull::platform
