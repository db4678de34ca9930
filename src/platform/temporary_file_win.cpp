#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/temporary_file.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {
namespace {

class WindowsTemporaryFile : public TemporaryFile {
 public:
  explicit WindowsTemporaryFile(HANDLE handle) : handle_(handle) {}
  ~WindowsTemporaryFile() override { ::CloseHandle(handle_); }

  std::expected<void, int> Append(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const DWORD want = static_cast<DWORD>(
          std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
      OVERLAPPED at = Position(size_);
      DWORD n = 0;
      if (!::WriteFile(handle_, bytes.data(), want, &n, &at)) {
        return std::unexpected(static_cast<int>(::GetLastError()));
      }
      size_ += n;
      bytes = bytes.subspan(n);
    }
    return {};
  }

  std::expected<void, int> ReadAt(std::uint64_t offset, std::span<char> into) override {
    while (!into.empty()) {
      const DWORD want = static_cast<DWORD>(
          std::min<std::size_t>(into.size(), std::numeric_limits<DWORD>::max()));
      OVERLAPPED at = Position(offset);
      DWORD n = 0;
      if (!::ReadFile(handle_, into.data(), want, &n, &at)) {
        return std::unexpected(static_cast<int>(::GetLastError()));
      }
      if (n == 0) return std::unexpected(static_cast<int>(ERROR_HANDLE_EOF));
      offset += n;
      into = into.subspan(n);
    }
    return {};
  }

 private:
  static OVERLAPPED Position(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }

  HANDLE handle_;
  std::uint64_t size_ = 0;
};

}  // namespace

std::string TemporaryFolder(const Environment&) {
  // GetTempPath2W gives processes of the SYSTEM account a folder of their
  // own; older systems have only GetTempPathW.
  using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC newer = kernel ? ::GetProcAddress(kernel, "GetTempPath2W") : nullptr;
    return newer ? reinterpret_cast<GetTempPathFunction>(reinterpret_cast<void*>(newer))
                 : &::GetTempPathW;
  }();
  std::wstring path(MAX_PATH + 1, L'\0');
  const DWORD n = get_temp_path(static_cast<DWORD>(path.size()), path.data());
  if (n == 0 || n >= path.size()) return ".";
  path.resize(n);
  // The folder is named in messages; its trailing separator is not part of
  // the name, save for a drive's root.
  if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return Narrow(path);
}

std::expected<std::unique_ptr<TemporaryFile>, int> TemporaryFile::Open(
    const std::string& folder) {
  std::wstring base = Wide(folder);
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
  // A fresh name each try; CREATE_NEW never opens someone else's file. No
  // sharing: nobody else can open it while it exists, and it is deleted
  // when its one handle closes, which the system does at any process end.
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring path = base + L"bucketcull-" + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(::GetTickCount64()) + L"-" +
                              std::to_wstring(attempt) + L".tmp";
    const HANDLE handle = ::CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return std::make_unique<WindowsTemporaryFile>(handle);
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100) {
      return std::unexpected(static_cast<int>(error));
    }
  }
}

}  // namespace bucketcull::platform
