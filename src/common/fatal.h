#ifndef BUCKETCULL_COMMON_FATAL_H_
#define BUCKETCULL_COMMON_FATAL_H_

#include <source_location>
#include <string_view>

namespace bucketcull {

class OutputStream;

// Ends the process for a failure the program does not handle: standard output
// is written out (failures ignored), a two-line report goes to standard error
// and the process exits with status 101. No core file is written, so nothing
// the process held (credentials among it) lands on disk.
[[noreturn]] void Fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// The stream that Fatal writes out before it ends the process; set once by
// the entry.
void SetFatalStdout(OutputStream* out);

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_FATAL_H_
