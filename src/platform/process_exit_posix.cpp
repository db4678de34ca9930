#include <signal.h>
#include <stdlib.h>

#include "platform/process_exit.h"

namespace bucketcull::platform {

void ExitNow(int status) { _Exit(status); }

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace bucketcull::platform
