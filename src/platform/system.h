#ifndef BUCKETCULL_PLATFORM_SYSTEM_H_
#define BUCKETCULL_PLATFORM_SYSTEM_H_

// What the program asks of the operating system beyond the console, child
// processes and the trust store: ending the process, interrupts, core dumps
// and memory, the system's name and paths, error texts, reading files, and
// temporary files. Each system defines them in system_<system>.cpp, together
// with ProcessEnvironment (environment.h).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace bucketcull::platform {

// Ends the process at once with `status`: no destructors, no atexit handlers,
// no core file. Callers write out their streams first.
[[noreturn]] void ExitNow(int status);

// A write to a closed pipe must come back as an error (EPIPE), never end the
// process by a signal.
void IgnoreBrokenPipeSignal();

// The process holds credentials in memory: a crash must not leave them on
// disk in a core file.
void DisableCoreDumps();

// What the program asks for when the user interrupts it: end the process
// now, with the interrupt's status, after writing `error_text` to standard
// error (what erases a status line) and then `text` to standard output; or
// go on.
struct InterruptResponse {
  bool end_now = false;
  std::string_view text;
  std::string_view error_text;
};

// From now on an interrupt calls `respond` with its status and carries out
// the response with plain system calls, ending a process RunProcess waits
// for (process.h) before the program. Interrupts are SIGINT (status 130),
// SIGTERM (143) and SIGHUP (129); on Windows Ctrl-C and Ctrl-Break (130) and
// closing the console, logging off and shutting down (143). `respond` runs in a signal
// handler, on whichever thread the signal reaches, or on Windows on a thread
// of the system's: it may touch nothing but lock-free atomics and the data
// they publish. An interrupt the process was started to ignore stays
// ignored, as the shell asked for a background command.
void HandleInterrupts(InterruptResponse (*respond)(int status));

// Every listing page is a few hundred kilobytes that are allocated, parsed
// and freed again. By default the allocator hands such blocks straight back
// to the system and faults them in anew for the next page, which costs more
// CPU than the parsing itself; this keeps them for reuse.
void KeepFreedMemoryForReuse();

// One lower-case word for the operating system the program was built for,
// as the user-agent names it: "linux" or "windows".
std::string_view OsFamily();

// The characters that separate the components of a path on this system.
std::string_view PathSeparators();

// The system's text for an OS error code, followed by the code:
// "Broken pipe (os error 32)". The one place OS error codes become text.
std::string SystemErrorText(int code);

// The current user's profile folder, where the AWS tools keep ".aws": on
// Linux HOME when set and not empty, else the home folder that /etc/passwd
// gives the user; nullopt when neither gives one.
std::optional<std::string> ProfileFolder(const Environment& env);

// The whole content of a regular file, or the OS error code of the failure
// (for SystemErrorText). Anything else at the path, a folder, a device or a
// pipe, is a failure without a byte being read, so a read never waits on a
// writer. A file that holds more than `max_size` bytes fails with
// kFileTooLarge once that much has been read, so what a variable points at
// costs no more memory than the caller allows.
[[nodiscard]] std::expected<std::string, int> ReadFile(const std::string& path,
                                                       std::size_t max_size);

// ReadFile's error for a file above its bound: EFBIG, ERROR_FILE_TOO_LARGE.
extern const int kFileTooLarge;

// The folder for the user's temporary files: TMPDIR, else /tmp. Windows
// asks the system (GetTempPath2W, else GetTempPathW), which reads TMP and
// TEMP itself.
std::string TemporaryFolder(const Environment& env);

// A nameless scratch file in `folder` that only this user can open and that
// the system removes when the file is closed, however the process ends.
// Failures are the OS error code (for SystemErrorText).
class TemporaryFile {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<TemporaryFile>, int> Open(
      const std::string& folder);
  virtual ~TemporaryFile() = default;

  // Writes `bytes` after everything written so far.
  [[nodiscard]] virtual std::expected<void, int> Append(std::span<const char> bytes) = 0;
  // Fills `into` from `offset`; reading past the end is a failure.
  [[nodiscard]] virtual std::expected<void, int> ReadAt(std::uint64_t offset,
                                                        std::span<char> into) = 0;
};

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_SYSTEM_H_
