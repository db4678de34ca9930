#include <stdlib.h>
#include <windows.h>

#include "platform/process_exit.h"

namespace bucketcull::platform {

void ExitNow(int status) { ::_exit(status); }

// Windows has no SIGPIPE: a write to a closed pipe already fails with an
// error code.
void IgnoreBrokenPipeSignal() {}

// A crash ends the process at once: no error dialog box keeps it, and the
// credentials in its memory, waiting for a debugger.
void DisableCoreDumps() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace bucketcull::platform
