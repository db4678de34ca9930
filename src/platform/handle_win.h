#ifndef BUCKETCULL_PLATFORM_HANDLE_WIN_H_
#define BUCKETCULL_PLATFORM_HANDLE_WIN_H_

#include <windows.h>

namespace bucketcull::platform {

// A handle, closed when it goes out of scope. It may hold none, as either
// null or INVALID_HANDLE_VALUE, whichever the call that made it fails with.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Close(); }

  // For a call that fills in a handle; the ScopedHandle must hold none yet.
  HANDLE* Put() { return &handle_; }
  HANDLE get() const { return handle_; }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_HANDLE_WIN_H_
