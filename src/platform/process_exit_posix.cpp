/*
 * Ends the process through _Exit and changes process-wide settings for SIGPIPE and core dumps.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "platform/process_exit.h"

namespace bucketcull::platform {

void ExitNow(int status) { _Exit(status); }

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

void DisableCoreDumps() {
  // The hard limit is zero too, so an unprivileged process cannot raise it again.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#ifdef PR_SET_DUMPABLE
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace bucketcull::platform
