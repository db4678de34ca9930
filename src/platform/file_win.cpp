#include <windows.h>

#include "platform/file.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

// The path is UTF-8 and goes to the wide API: the narrow one would read it in
// the system's code page.
std::expected<std::string, int> ReadFile(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is told
  // apart below rather than failing with "access denied".
  const FileHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return std::unexpected(static_cast<int>(::GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return std::unexpected(static_cast<int>(ERROR_DIRECTORY));
  }
  // Devices and pipes are not regular files.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(static_cast<int>(ERROR_INVALID_FUNCTION));
  }

  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      return std::unexpected(static_cast<int>(::GetLastError()));
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

}  // namespace bucketcull::platform
