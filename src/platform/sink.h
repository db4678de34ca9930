#ifndef BUCKETCULL_PLATFORM_SINK_H_
#define BUCKETCULL_PLATFORM_SINK_H_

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

// Collects everything written; for tests.
class StringSink : public Sink {
 public:
  std::expected<void, std::string> WriteAll(std::string_view bytes) override {
    text.append(bytes);
    ++writes;
    return {};
  }
  std::string text;
  int writes = 0;
};

namespace platform {

// The process's standard output and standard error.
Sink& StandardOutputSink();
Sink& StandardErrorSink();

}  // namespace platform
}  // namespace bucketcull

#endif  // BUCKETCULL_PLATFORM_SINK_H_
