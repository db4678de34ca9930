/*
 * Opens the path first and checks its type on the open descriptor, so what was checked is what is
 * then read. The descriptor's owner closes it on every way out.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"

namespace bucketcull::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, int> ReadFile(const std::string& path) {
  // Non-blocking, so that opening a pipe with no writer returns at once;
  // regular files ignore the flag.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // errno is copied into the result before the destructor's close can change it.
  if (file.get() < 0) return std::unexpected(errno);
  struct stat info;
  if (fstat(file.get(), &info) != 0) return std::unexpected(errno);
  // A folder opens read-only without an error, so it is refused here.
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);

  std::string data;
  char buf[65536];
  // Reads until end of file rather than to the size fstat gave, which may have changed since.
  for (;;) {
    const ssize_t n = read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace bucketcull::platform
