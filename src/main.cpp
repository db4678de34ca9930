// The program's entry: builds the HTTP runtime, parses the command line,
// runs the purge and turns its outcome into the exit status.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "args/args.h"
#include "args/styling.h"
#include "common/clock.h"
#include "common/fatal.h"
#include "common/interrupt.h"
#include "common/output.h"
#include "common/status_line.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/system.h"
#ifdef _WIN32
#include "platform/wide_win.h"
#endif
#include "purge/run.h"
#include "s3/client.h"
#include "s3/runtime.h"

namespace bucketcull {
namespace {

int Main(const std::vector<std::string>& arguments, OutputStream& out, OutputStream& err,
         StatusLine& status) {
  if (auto started = s3::StartHttpRuntime(); !started) {
    Fatal("Failed building the Runtime: " + started.error());
  }

  const Environment& env = platform::ProcessEnvironment();
  auto parsed = args::ParseArgs(arguments, args::DetectStyling(env));
  if (!parsed) {
    // Help, version or a usage error; failures to write them are ignored.
    out.WriteQuietly(parsed.error().stdout_text);
    err.WriteQuietly(parsed.error().stderr_text);
    EndIfInterrupted(out);
    return parsed.error().status;
  }

  std::expected<void, purge::RunError> outcome;
  {
    auto client = s3::BuildClient(parsed->region, parsed->endpoint, env);
    if (!client) Fatal(client.error().message);
    purge::MatchList matches(purge::MatchList::kMemoryBudget, platform::TemporaryFolder(env));
    outcome = purge::RunPurge(*parsed, *client, std::move(matches), out, err, status);
  }
  status.End();
  s3::StopHttpRuntime();
  // An interrupt after the last wait still ends the run as an interrupt:
  // no "Error:" line, the interrupt's status.
  EndIfInterrupted(out);

  if (!outcome) {
    out.Flush();
    err.WriteQuietly("Error: " + purge::DebugRendering(outcome.error()) + "\n");
    return 1;
  }
  return 0;
}

// The command line arrives as UTF-8. An argument that is not valid text in
// the system's encoding arrives as bytes that are not valid UTF-8, for the
// argument parser to reject.
int ProgramMain(const std::vector<std::string>& arguments) {
  platform::IgnoreBrokenPipeSignal();
  platform::DisableCoreDumps();
  platform::KeepFreedMemoryForReuse();
  const Environment& env = platform::ProcessEnvironment();
  const bool stdout_console = platform::IsInteractiveConsole(platform::StandardStream::kOutput, env);
  const bool stderr_console = platform::IsInteractiveConsole(platform::StandardStream::kError, env);
  const SystemClock clock;
  // The status line lives on standard error; standard output passes it by
  // only when it is a console too, taken as the same one.
  StatusLine status(stderr_console ? &platform::StandardErrorSink() : nullptr, clock,
                    platform::ConsoleColumns(platform::StandardStream::kError));
  GuardedSink guarded_stdout(status, platform::StandardOutputSink());
  GuardedSink guarded_stderr(status, platform::StandardErrorSink());
  OutputStream out(stdout_console ? static_cast<Sink&>(guarded_stdout)
                                  : platform::StandardOutputSink(),
                   "stdout", OutputStream::Mode::kGathered, stdout_console);
  OutputStream err(guarded_stderr, "stderr", OutputStream::Mode::kUnbuffered, stderr_console);
  SetFatalStdout(&out);
  HandleInterrupts();
  const int exit_status = Main(arguments, out, err, status);
  out.Flush();
  return exit_status;
}

}  // namespace
}  // namespace bucketcull

#ifdef _WIN32
// The wide entry point: Windows keeps the command line as UTF-16, and main's
// narrow arguments would be converted to the system's code page, losing
// every character outside it.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(bucketcull::platform::Narrow(argv[i]));
  return bucketcull::ProgramMain(arguments);
}
#else
int main(int argc, char** argv) {
  return bucketcull::ProgramMain(std::vector<std::string>(argv, argv + argc));
}
#endif
