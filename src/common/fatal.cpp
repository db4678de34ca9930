/*
 * Ends the process on an unhandled failure: it clears the status line, writes out the registered
 * output stream, then reports directly to the standard error sink.
 */
#include "common/fatal.h"

#include <string>

#include "common/output.h"
#include "common/status_line.h"
#include "platform/console.h"
#include "platform/system.h"

namespace bucketcull {

namespace {
OutputStream* fatal_stdout = nullptr;
bool in_fatal = false;
}  // namespace

void SetFatalStdout(OutputStream* out) { fatal_stdout = out; }

void Fatal(std::string_view message, std::source_location where) {
  // A failure while writing out standard output below must not recurse.
  if (!in_fatal) {
    in_fatal = true;
    // Goes before the flush: once ended, the status line is not redrawn after the flushed text, so
    // the report does not land on it.
    EndStatusLine();
    if (fatal_stdout != nullptr) fatal_stdout->FlushQuietly();
  }
  std::string report = "thread 'main' failed at '";
  report.append(message);
  report += "', ";
  report += where.file_name();
  report += ':';
  report += std::to_string(where.line());
  report += ':';
  report += std::to_string(where.column());
  report +=
      "\nnote: run the program under gdb with 'break bucketcull::Fatal' to "
      "obtain a backtrace\n";
  (void)platform::StandardErrorSink().WriteAll(report);
  platform::ExitNow(101);
}

}  // namespace bucketcull
