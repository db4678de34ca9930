/*
 * Writes to standard output and standard error through their file descriptors and asks the
 * terminal driver about them. Each stream has one sink, created on first use and shared by its
 * callers. Nothing is buffered here, so bytes go straight to write().
 */
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/system.h"

namespace bucketcull::platform {
namespace {

class DescriptorSink : public Sink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}

  std::expected<void, std::string> WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        // A signal interrupted the call before it wrote anything, so the same bytes are tried
        // again.
        if (errno == EINTR) continue;
        return std::unexpected(SystemErrorText(errno));
      }
      // write() may take only part of the bytes; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Sink& StandardOutputSink() {
  static DescriptorSink sink(STDOUT_FILENO);
  return sink;
}

Sink& StandardErrorSink() {
  static DescriptorSink sink(STDERR_FILENO);
  return sink;
}

namespace {
int Descriptor(StandardStream stream) {
  return stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}
}  // namespace

bool IsInteractiveConsole(StandardStream stream, const Environment& env) {
  return ::isatty(Descriptor(stream)) == 1 && env.Get("TERM") != "dumb";
}

bool TakesEscapeSequences(StandardStream stream) { return ::isatty(Descriptor(stream)) == 1; }

std::optional<std::size_t> ConsoleColumns(StandardStream stream) {
  struct winsize size {};
  // A terminal that does not know its size reports zero columns, which counts as no answer.
  if (::ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace bucketcull::platform
