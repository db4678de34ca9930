#ifndef BUCKETCULL_PLATFORM_CONSOLE_H_
#define BUCKETCULL_PLATFORM_CONSOLE_H_

// The process's standard output and standard error: where their bytes go,
// and whether a person is watching them.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace bucketcull {

// Where a stream's bytes end up. WriteAll writes every byte or fails with the
// system's error text, e.g. "Broken pipe (os error 32)".
class Sink {
 public:
  virtual ~Sink() = default;
  [[nodiscard]] virtual std::expected<void, std::string> WriteAll(std::string_view bytes) = 0;
};

namespace platform {

Sink& StandardOutputSink();
Sink& StandardErrorSink();

enum class StandardStream { kOutput, kError };

// True when a person reads the stream as it is written: on Linux a terminal
// whose TERM is not "dumb", on Windows a console (GetConsoleMode succeeds on
// its handle). Only such a stream gets the live status line and control
// characters in a visible form; a file or a pipe gets every byte as it is.
bool IsInteractiveConsole(StandardStream stream, const Environment& env);

// True when the stream is a terminal or console that acts on escape
// sequences (the styles of help and error texts). On Windows this turns the
// console's processing of them on where it can.
bool TakesEscapeSequences(StandardStream stream);

// How many columns the console of the stream shows, when it says.
std::optional<std::size_t> ConsoleColumns(StandardStream stream);

}  // namespace platform
}  // namespace bucketcull

#endif  // BUCKETCULL_PLATFORM_CONSOLE_H_
