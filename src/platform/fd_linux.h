#ifndef BUCKETCULL_PLATFORM_FD_LINUX_H_
#define BUCKETCULL_PLATFORM_FD_LINUX_H_

#include <unistd.h>

namespace bucketcull::platform {

// A file descriptor, closed when it goes out of scope; -1 holds none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  // For a call that fills in a descriptor; the Fd must hold none yet.
  int* Put() { return &fd_; }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_FD_LINUX_H_
