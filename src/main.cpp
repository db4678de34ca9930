// The program proper, called by the system's entry point
// (platform/entry_<system>.cpp): builds the HTTP runtime, parses the command
// line, runs the purge and turns its outcome into the exit status.

#include <span>
#include <string>
#include <vector>

#include "args/args.h"
#include "args/styling.h"
#include "common/fatal.h"
#include "common/output.h"
#include "platform/entry.h"
#include "platform/environment.h"
#include "platform/memory.h"
#include "platform/process_exit.h"
#include "platform/sink.h"
#include "platform/temporary_file.h"
#include "purge/run.h"
#include "s3/client.h"
#include "s3/runtime.h"

namespace bucketcull {
namespace {

int Main(const std::vector<std::string>& arguments, OutputStream& out, OutputStream& err) {
  if (auto started = s3::StartHttpRuntime(); !started) {
    Fatal("Failed building the Runtime: " + started.error());
  }

  const Environment& env = platform::ProcessEnvironment();
  auto parsed = args::ParseArgs(arguments, args::DetectStyling(env));
  if (!parsed) {
    // Help, version or a usage error; failures to write them are ignored.
    out.WriteQuietly(parsed.error().stdout_text);
    err.WriteQuietly(parsed.error().stderr_text);
    return parsed.error().status;
  }

  std::expected<void, purge::RunError> outcome;
  {
    auto client = s3::BuildClient(parsed->region, parsed->endpoint, env);
    if (!client) Fatal(client.error().message);
    const purge::MatchListStorage storage{
        .open_spill_file = purge::TemporarySpillFile(platform::TemporaryFolder(env))};
    outcome = purge::RunPurge(*parsed, *client, storage, out, err);
  }
  s3::StopHttpRuntime();

  if (!outcome) {
    out.Flush();
    err.WriteQuietly("Error: " + purge::DebugRendering(outcome.error()) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace bucketcull

int bucketcull::ProgramMain(const std::vector<std::string>& arguments) {
  platform::IgnoreBrokenPipeSignal();
  platform::DisableCoreDumps();
  platform::KeepFreedMemoryForReuse();
  OutputStream out(platform::StandardOutputSink(), "stdout", OutputStream::Mode::kGathered);
  OutputStream err(platform::StandardErrorSink(), "stderr", OutputStream::Mode::kUnbuffered);
  SetFatalStdout(&out);
  const int status = Main(arguments, out, err);
  out.Flush();
  return status;
}
