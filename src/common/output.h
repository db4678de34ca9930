#ifndef BUCKETCULL_COMMON_OUTPUT_H_
#define BUCKETCULL_COMMON_OUTPUT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "common/debug_quote.h"
#include "platform/console.h"

namespace bucketcull {

// One of the process's standard streams as the program writes it.
//
// kUnbuffered passes every write straight on (standard error).
// kGathered collects complete lines and passes them on in one write when the
// buffer fills, when FlushCompleteLines() is called (the run calls it before
// every wait on the network) or at exit. A reader sees the same lines at the
// same moments that matter, for a fraction of the system calls. Text after the
// last line feed is never passed on before its line is complete, except by
// Flush() at exit.
//
// On an interactive console (platform::IsInteractiveConsole), text that came
// from the service, a key or a message, is written in its console form
// (AppendConsoleEscaped), so that its control characters show rather than act;
// anywhere else every byte stays as it is.
//
// A write the sink refuses is a fatal failure: "failed printing to <name>: ...";
// after an interrupt it ends the process with the interrupt's status instead.
class OutputStream {
 public:
  enum class Mode { kUnbuffered, kGathered };

  OutputStream(Sink& sink, std::string_view name, Mode mode, bool interactive_console = false);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void Write(std::string_view text);
  void Write(char c) { Write(std::string_view(&c, 1)); }
  // Text the service sent: a key, an error message. The line form adds a
  // line feed in the same write.
  void WriteUntrusted(std::string_view text) {
    if (interactive_console_ && NeedsConsoleEscapes(text)) {
      WriteEscaped(text, false);
    } else {
      Write(text);
    }
  }
  void WriteUntrustedLine(std::string_view text);

  // Passes on every complete line held. A no-op for kUnbuffered, which holds
  // nothing.
  void FlushCompleteLines();

  // The text after the last line feed written, held until its line is
  // complete; valid until the next call.
  std::string_view PendingText() const;

  // Passes on everything held, failures fatal.
  void Flush();

  // Passes on everything held and then `text`, ignoring failures: for the
  // last words of the process.
  void FlushQuietly();
  void WriteQuietly(std::string_view text);

 private:
  void WriteEscaped(std::string_view text, bool line);
  void PassOn(std::string_view text);
  void PassOnThrough(std::size_t end);  // the first `end` bytes of buffer_

  Sink& sink_;
  std::string name_;
  Mode mode_;
  bool interactive_console_;
  std::string buffer_;
  std::string escaped_;  // reused for each untrusted text written
};

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_OUTPUT_H_
