#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/temporary_file.h"

namespace bucketcull::platform {
namespace {

class PosixTemporaryFile : public TemporaryFile {
 public:
  explicit PosixTemporaryFile(int fd) : fd_(fd) {}
  ~PosixTemporaryFile() override { close(fd_); }

  std::expected<void, int> Append(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      size_ += static_cast<std::uint64_t>(n);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  std::expected<void, int> ReadAt(std::uint64_t offset, std::span<char> into) override {
    while (!into.empty()) {
      const ssize_t n = pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (n == 0) return std::unexpected(EIO);  // shorter than what was written
      offset += static_cast<std::uint64_t>(n);
      into = into.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

}  // namespace

std::string TemporaryFolder(const Environment& env) {
  return env.GetNonEmpty("TMPDIR").value_or("/tmp");
}

std::expected<std::unique_ptr<TemporaryFile>, int> TemporaryFile::Open(
    const std::string& folder) {
  // O_TMPFILE makes a file without a name; O_EXCL keeps it from ever being
  // given one.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system (or kernel) without O_TMPFILE: a named file, mode 0600,
    // unlinked at once, so only the open descriptor holds it.
    std::string path = folder + "/bucketcull-XXXXXX";
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0 && unlink(path.c_str()) != 0) {
      const int error = errno;
      close(fd);
      return std::unexpected(error);
    }
  }
  if (fd < 0) return std::unexpected(errno);
  return std::make_unique<PosixTemporaryFile>(fd);
}

}  // namespace bucketcull::platform
