#ifndef BUCKETCULL_PLATFORM_CONSOLE_H_
#define BUCKETCULL_PLATFORM_CONSOLE_H_

namespace bucketcull::platform {

enum class StandardStream { kOutput, kError };

// True when the stream is an interactive terminal (not a file or a pipe).
bool IsInteractiveConsole(StandardStream stream);

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_CONSOLE_H_
