#include <errno.h>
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
        if (errno == EINTR) continue;
        return std::unexpected(SystemErrorText(errno));
      }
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

bool IsInteractiveConsole(StandardStream stream) {
  return ::isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace bucketcull::platform
