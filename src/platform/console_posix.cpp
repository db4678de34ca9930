/*
 * Tells whether standard output or standard error is a terminal, by isatty alone.
 */
#include <unistd.h>

#include "platform/console.h"

namespace bucketcull::platform {

bool IsInteractiveConsole(StandardStream stream) {
  return ::isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace bucketcull::platform
