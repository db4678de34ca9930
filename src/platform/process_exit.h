#ifndef BUCKETCULL_PLATFORM_PROCESS_EXIT_H_
#define BUCKETCULL_PLATFORM_PROCESS_EXIT_H_

namespace bucketcull::platform {

// Ends the process at once with `status`: no destructors, no atexit handlers,
// no core file. Callers write out their streams first.
[[noreturn]] void ExitNow(int status);

// A write to a closed pipe must come back as an error (EPIPE), never end the
// process by a signal.
void IgnoreBrokenPipeSignal();

// The process holds credentials in memory: a crash must not leave them on
// disk in a core file.
void DisableCoreDumps();

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_PROCESS_EXIT_H_
