#ifndef BUCKETCULL_TESTS_UNIT_TEST_DOUBLES_H_
#define BUCKETCULL_TESTS_UNIT_TEST_DOUBLES_H_

// Stand-ins for the world the program is handed: a clock that shows a set
// instant, and an output sink that keeps what it is given.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "platform/console.h"

namespace bucketcull {

class FixedClock : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point now) : now_(now) {}
  std::chrono::system_clock::time_point Now() const override { return now_; }
  void Set(std::chrono::system_clock::time_point now) { now_ = now; }

 private:
  std::chrono::system_clock::time_point now_;
};

// Collects everything written, and counts the writes.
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

}  // namespace bucketcull

#endif  // BUCKETCULL_TESTS_UNIT_TEST_DOUBLES_H_
