#ifndef BUCKETCULL_PLATFORM_CONSOLE_H_
#define BUCKETCULL_PLATFORM_CONSOLE_H_

// The process's standard output and standard error: where their bytes go,
// and whether a person is watching them.

#include <expected>
#include <string>
#include <string_view>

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

// True when the stream is an interactive terminal (not a file or a pipe).
bool IsInteractiveConsole(StandardStream stream);

}  // namespace platform
}  // namespace bucketcull

#endif  // BUCKETCULL_PLATFORM_CONSOLE_H_
