#include <stdlib.h>
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <limits>
#include <string_view>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/handle_win.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {
namespace {

InterruptResponse (*interrupt_respond)(int status) = nullptr;

// The system calls this on a thread of its own, one per event, while the
// program's threads go on.
BOOL WINAPI OnConsoleControl(DWORD event) {
  int status = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      status = 130;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      status = 143;
      break;
    default:
      return FALSE;
  }
  const InterruptResponse response = interrupt_respond(status);
  if (response.end_now) {
    EndRunningProcess();
    // The program's own thread is waiting on the network and writes nothing
    // meanwhile, so the stream is ours.
    if (!response.error_text.empty()) (void)StandardErrorSink().WriteAll(response.error_text);
    if (!response.text.empty()) (void)StandardOutputSink().WriteAll(response.text);
    // Not ExitProcess: it would run the libraries' detach code while the
    // program's thread is stopped wherever it was, perhaps holding a lock.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  }
  // After a close, logoff or shutdown event the system ends the process as
  // soon as this returns: it must wait here for the program to end itself.
  if (status == 143) ::Sleep(INFINITE);
  return TRUE;
}


class WindowsEnvironment : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) const override {
    const std::wstring wide_name = Wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
      // A return of 0 means empty or unset; only the error code tells which.
      ::SetLastError(ERROR_SUCCESS);
      const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                static_cast<DWORD>(value.size()));
      if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        value.resize(n);
        return Narrow(value);
      }
      value.resize(n);  // n counts the terminating nul here
    }
  }

  // The block holds each name as it was set: the one written exactly so is
  // looked for there.
  std::optional<std::string> GetExactName(std::string_view name) const override {
    const std::wstring prefix = Wide(name) + L'=';
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block) return std::nullopt;
    std::optional<std::string> value;
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      if (text.starts_with(prefix)) {
        value = Narrow(text.substr(prefix.size()));
        break;
      }
    }
    ::FreeEnvironmentStringsW(block);
    return value;
  }
};

class WindowsTemporaryFile : public TemporaryFile {
 public:
  explicit WindowsTemporaryFile(HANDLE handle) : handle_(handle) {}

  std::expected<void, int> Append(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const DWORD want = static_cast<DWORD>(
          std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
      OVERLAPPED at = Position(size_);
      DWORD n = 0;
      if (!::WriteFile(handle_.get(), bytes.data(), want, &n, &at)) {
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
      if (!::ReadFile(handle_.get(), into.data(), want, &n, &at)) {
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

  ScopedHandle handle_;
  std::uint64_t size_ = 0;
};

}  // namespace

const Environment& ProcessEnvironment() {
  static const WindowsEnvironment env;
  return env;
}

void ExitNow(int status) { ::_exit(status); }

// Windows has no SIGPIPE: a write to a closed pipe already fails with an
// error code.
void IgnoreBrokenPipeSignal() {}

// A process started with Ctrl-C switched off (a new process group, or a
// parent's choice) keeps it off: the handler is not called for it.
void HandleInterrupts(InterruptResponse (*respond)(int status)) {
  interrupt_respond = respond;
  ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

// A crash ends the process at once: no error dialog box keeps it, and the
// credentials in its memory, waiting for a debugger.
void DisableCoreDumps() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

// The Windows heap already keeps freed blocks of this size for reuse (its
// low-fragmentation front end and segment cache); there is nothing to tune.
void KeepFreedMemoryForReuse() {}

std::string_view OsFamily() { return "windows"; }

std::string_view PathSeparators() { return "\\/"; }

// Codes are Windows system error codes (GetLastError, WSAGetLastError).
std::string SystemErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's texts end with a line break.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) text = L"Unknown error";
  return Narrow(text) + " (os error " + std::to_string(code) + ")";
}

// The known folder of the user's profile. The environment (USERPROFILE,
// HOME) plays no part: the folder is the one Windows keeps for the user.
std::optional<std::string> ProfileFolder(const Environment&) {
  wchar_t* path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') folder = Narrow(path);
  ::CoTaskMemFree(path);
  return folder;
}

// The path is UTF-8 and goes to the wide API: the narrow one would read it in
// the system's code page.
const int kFileTooLarge = ERROR_FILE_TOO_LARGE;

std::expected<std::string, int> ReadFile(const std::string& path, std::size_t max_size) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is told
  // apart below rather than failing with "access denied".
  const ScopedHandle file(
      ::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return std::unexpected(static_cast<int>(::GetLastError()));
  }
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
    if (n > max_size - data.size()) return std::unexpected(kFileTooLarge);
    data.append(buf, n);
  }
  return data;
}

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
