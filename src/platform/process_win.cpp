#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle_win.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {
namespace {

// The process RunProcess waits for, null when there is none. Whoever takes
// the handle out of it first decides the process's end: an interrupt's
// handler terminates it, RunProcess waits for it and closes the handle. So
// the handle is never used once closed.
std::atomic<HANDLE> running_child{nullptr};
static_assert(std::atomic<HANDLE>::is_always_lock_free);

ProcessFailure Failure(const char* what, DWORD error) {
  return ProcessFailure{std::string(what) + ": " + SystemErrorText(static_cast<int>(error))};
}

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it
// back: quoted when it is empty or holds a space, tab or quote; inside the
// quotes a quote is escaped with a backslash, and backslashes are doubled
// where they precede a quote or the closing quote.
void AppendQuoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program's name is read by other rules: up to the next space, or
// between quotes with no escapes at all. A path cannot hold a quote.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& argv) {
  std::wstring line = L"\"" + program + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    AppendQuoted(line, Wide(argv[i]));
  }
  return line;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasExtension(const std::wstring& path) {
  const std::size_t name = path.find_last_of(L"\\/:");
  const std::size_t dot = path.rfind(L'.');
  return dot != std::wstring::npos && (name == std::wstring::npos || dot > name);
}

// The file to start. A name without a folder is looked up in PATH only, never
// in the current folder (where CreateProcess would look first), and ".exe"
// is added when the name has no extension, as CreateProcess does.
std::wstring ProgramPath(const std::string& name) {
  std::wstring program = Wide(name);
  auto existing = [](const std::wstring& path) -> std::wstring {
    if (IsFile(path)) return path;
    if (!HasExtension(path) && IsFile(path + L".exe")) return path + L".exe";
    return L"";
  };
  if (program.find_first_of(L"\\/:") != std::wstring::npos) {
    const std::wstring found = existing(program);
    return found.empty() ? program : found;
  }
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (!dir.empty()) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      const std::wstring found = existing(dir + program);
      if (!found.empty()) return found;
    }
    start = end + 1;
  }
  return program;
}

// Reads a pipe to its end.
DWORD ReadAll(HANDLE pipe, std::string& out) {
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      return error == ERROR_BROKEN_PIPE ? ERROR_SUCCESS : error;
    }
    if (n == 0) return ERROR_SUCCESS;
    out.append(buffer, n);
  }
}

struct AttributeListDelete {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::HeapFree(::GetProcessHeap(), 0, list);
  }
};

}  // namespace

std::expected<ProcessOutput, ProcessFailure> RunProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(ProcessFailure{"no program to start"});

  // Only the child's ends are inheritable, and the handle list below names
  // exactly them: no other handle of this process reaches the child.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ScopedHandle out_read, out_write, err_read, err_write, null_input;
  if (!::CreatePipe(out_read.Put(), out_write.Put(), &inherit, 0) ||
      !::CreatePipe(err_read.Put(), err_write.Put(), &inherit, 0) ||
      !::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0) ||
      !::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0)) {
    return std::unexpected(Failure("could not create a pipe", ::GetLastError()));
  }
  *null_input.Put() = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr);
  if (null_input.get() == INVALID_HANDLE_VALUE) {
    return std::unexpected(Failure("could not prepare the process", ::GetLastError()));
  }

  HANDLE inherited[] = {null_input.get(), out_write.get(), err_write.get()};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDelete> attributes(
      static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, list_size)));
  if (!attributes || !::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &list_size)) {
    if (attributes) ::HeapFree(::GetProcessHeap(), 0, attributes.release());
    return std::unexpected(Failure("could not prepare the process", ::GetLastError()));
  }
  if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof inherited, nullptr, nullptr)) {
    return std::unexpected(Failure("could not prepare the process", ::GetLastError()));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes.get();

  const std::wstring program = ProgramPath(argv[0]);
  std::wstring command_line = CommandLine(program, argv);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
    return std::unexpected(Failure("could not start the process", ::GetLastError()));
  }
  ScopedHandle process, thread;
  *process.Put() = info.hProcess;
  *thread.Put() = info.hThread;
  running_child.store(process.get());
  out_write.Close();
  err_write.Close();
  null_input.Close();

  // Both pipes are drained at once, so a child that fills one while we read
  // the other cannot stall.
  ProcessOutput output;
  DWORD err_error = ERROR_SUCCESS;
  std::thread err_reader([&] { err_error = ReadAll(err_read.get(), output.stderr_text); });
  const DWORD out_error = ReadAll(out_read.get(), output.stdout_text);
  err_reader.join();
  // The handler of an interrupt took the child: it ends the program.
  if (running_child.exchange(nullptr) != process.get()) ::Sleep(INFINITE);

  DWORD status = 0;
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.get(), &status)) {
    return std::unexpected(Failure("could not wait for the process", ::GetLastError()));
  }
  if (out_error != ERROR_SUCCESS || err_error != ERROR_SUCCESS) {
    return std::unexpected(Failure("could not read the process's output",
                                   out_error != ERROR_SUCCESS ? out_error : err_error));
  }
  output.exit_status = static_cast<int>(status);
  return output;
}

void EndRunningProcess() {
  if (const HANDLE child = running_child.exchange(nullptr); child != nullptr) {
    ::TerminateProcess(child, 1);
  }
}

}  // namespace bucketcull::platform
