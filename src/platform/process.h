#ifndef BUCKETCULL_PLATFORM_PROCESS_H_
#define BUCKETCULL_PLATFORM_PROCESS_H_

#include <expected>
#include <string>
#include <vector>

namespace bucketcull::platform {

struct ProcessOutput {
  // The exit status; a process ended by a signal counts as status -1.
  int exit_status = 0;
  std::string stdout_text;
  std::string stderr_text;
};

struct ProcessFailure {
  std::string message;
};

// Runs `argv[0]` (looked up in PATH when it holds no "/") with the arguments
// that follow, directly and never through a shell, with standard input
// empty, standard output and standard error captured, and waits for it to
// end. Fails when the program cannot be started or its output not read.
// One process at a time.
[[nodiscard]] std::expected<ProcessOutput, ProcessFailure> RunProcess(
    const std::vector<std::string>& argv);

// Ends the process that RunProcess is waiting for, if there is one, at
// once: for the handler of an interrupt that ends the program, so that the
// process does not outlive it (an interrupt sent to the program alone never
// reaches it). Safe in a signal handler and on any thread; RunProcess then
// never returns.
void EndRunningProcess();

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_PROCESS_H_
