#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/fd_linux.h"
#include "platform/passwd_linux.h"
#include "platform/process.h"
#include "platform/system.h"

namespace bucketcull::platform {
namespace {

InterruptResponse (*interrupt_respond)(int status) = nullptr;

// A hang-up (the terminal or the ssh session closed) ends a run as SIGTERM
// does; left to its default action it would end the process mid-line.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// write(2) until done or refused: all a signal handler may do.
void WriteInHandler(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OnInterruptSignal(int signal) {
  const int saved_errno = errno;
  const int status = 128 + signal;  // the shell's status for a process ended by the signal
  const InterruptResponse response = interrupt_respond(status);
  if (response.end_now) {
    EndRunningProcess();
    WriteInHandler(STDERR_FILENO, response.error_text);
    WriteInHandler(STDOUT_FILENO, response.text);
    ::_exit(status);
  }
  errno = saved_errno;
}

class LinuxEnvironment : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) const override {
    const char* value = ::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

class LinuxTemporaryFile : public TemporaryFile {
 public:
  explicit LinuxTemporaryFile(Fd fd) : fd_(std::move(fd)) {}

  std::expected<void, int> Append(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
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
      const ssize_t n = ::pread(fd_.get(), into.data(), into.size(), static_cast<off_t>(offset));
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
  Fd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace

const Environment& ProcessEnvironment() {
  static const LinuxEnvironment env;
  return env;
}

void ExitNow(int status) { ::_Exit(status); }

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

void HandleInterrupts(InterruptResponse (*respond)(int status)) {
  interrupt_respond = respond;
  struct sigaction action {};
  action.sa_handler = &OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a signal that is only noted must not fail the system call
  // it lands in (a read of a credential process, a write of a line).
  // SA_NODEFER: a second interrupt must end the process even while the
  // first one's handler waits on a write to a full pipe.
  action.sa_flags = SA_RESTART | SA_NODEFER;
  for (const int signal : kInterruptSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void DisableCoreDumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void KeepFreedMemoryForReuse() {
  // Blocks below 32 MiB come from the heap rather than their own mapping,
  // and the heap is not trimmed until 32 MiB lie free at its top.
  constexpr int kThreshold = 32 * 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kThreshold);
}

std::string_view OsFamily() { return "linux"; }

std::string_view PathSeparators() { return "/"; }

std::string SystemErrorText(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> HomeInPasswd(std::string_view passwd, unsigned uid) {
  const std::string uid_text = std::to_string(uid);
  while (!passwd.empty()) {
    const auto end = passwd.find('\n');
    std::string_view line = passwd.substr(0, end);
    passwd.remove_prefix(end == std::string_view::npos ? passwd.size() : end + 1);
    // name:password:uid:gid:comment:home:shell
    std::string_view fields[7];
    std::size_t count = 0;
    for (; count < 7; ++count) {
      const auto colon = line.find(':');
      fields[count] = line.substr(0, colon);
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (count != 6 || fields[2] != uid_text) continue;  // count 6: exactly seven fields
    if (fields[5].empty()) return std::nullopt;
    return std::string(fields[5]);
  }
  return std::nullopt;
}

std::optional<std::string> ProfileFolder(const Environment& env) {
  if (auto home = env.GetNonEmpty("HOME")) return home;
  // The local password file, read directly: getpwuid would load the
  // system's NSS modules, which a statically linked program cannot. Users
  // known only to a directory service set HOME, as their login does.
  // Far above any real one: 64 MiB.
  auto passwd = ReadFile("/etc/passwd", std::size_t{64} << 20);
  if (!passwd) return std::nullopt;
  return HomeInPasswd(*passwd, ::getuid());
}

const int kFileTooLarge = EFBIG;

std::expected<std::string, int> ReadFile(const std::string& path, std::size_t max_size) {
  // Non-blocking, so that opening a pipe with no writer returns at once;
  // regular files ignore the flag.
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(errno);
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);

  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_size - data.size()) return std::unexpected(EFBIG);
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

std::string TemporaryFolder(const Environment& env) {
  return env.GetNonEmpty("TMPDIR").value_or("/tmp");
}

std::expected<std::unique_ptr<TemporaryFile>, int> TemporaryFile::Open(
    const std::string& folder) {
  // O_TMPFILE makes a file without a name; O_EXCL keeps it from ever being
  // given one.
  Fd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system (or kernel) without O_TMPFILE: a named file, mode 0600,
    // unlinked at once, so only the open descriptor holds it.
    std::string path = folder + "/bucketcull-XXXXXX";
    *file.Put() = ::mkostemp(path.data(), O_CLOEXEC);
    if (file.get() >= 0 && ::unlink(path.c_str()) != 0) return std::unexpected(errno);
  }
  if (file.get() < 0) return std::unexpected(errno);
  return std::make_unique<LinuxTemporaryFile>(std::move(file));
}

}  // namespace bucketcull::platform
