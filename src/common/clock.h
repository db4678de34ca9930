#ifndef BUCKETCULL_COMMON_CLOCK_H_
#define BUCKETCULL_COMMON_CLOCK_H_

#include <chrono>

namespace bucketcull {

// The wall clock, passed in so that signing and credential expiry can be
// tested at fixed instants.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_CLOCK_H_
