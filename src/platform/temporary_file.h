#ifndef BUCKETCULL_PLATFORM_TEMPORARY_FILE_H_
#define BUCKETCULL_PLATFORM_TEMPORARY_FILE_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/environment.h"

namespace bucketcull::platform {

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

#endif  // BUCKETCULL_PLATFORM_TEMPORARY_FILE_H_
