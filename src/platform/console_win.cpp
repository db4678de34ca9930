#include <windows.h>

#include <string>

#include "common/text.h"
#include "platform/console.h"
#include "platform/system.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {

namespace {

// How many bytes at the end of `bytes` start a UTF-8 sequence that the next
// write completes.
std::size_t IncompleteTail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return Utf8Length(byte) > back ? back : 0;
  }
  return 0;
}

// A standard stream. A console takes UTF-16 text through WriteConsoleW (the
// byte interface would read our UTF-8 in the console's code page); anything
// else (a file, a pipe) gets the bytes unchanged.
class StandardHandleSink : public Sink {
 public:
  explicit StandardHandleSink(DWORD which) : which_(which) {}

  std::expected<void, std::string> WriteAll(std::string_view bytes) override {
    const HANDLE handle = ::GetStdHandle(which_);
    // A process started without this stream: what it would show goes nowhere.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) return WriteConsole(handle, bytes);
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
        return std::unexpected(SystemErrorText(static_cast<int>(::GetLastError())));
      }
      bytes.remove_prefix(written);
    }
    return {};
  }

 private:
  // A UTF-8 sequence split across two writes is held back until it is whole,
  // so that it is not shown as two replacement characters.
  std::expected<void, std::string> WriteConsole(HANDLE handle, std::string_view bytes) {
    pending_.append(bytes);
    const std::size_t keep = IncompleteTail(pending_);
    const std::wstring text = Wide(std::string_view(pending_).substr(0, pending_.size() - keep));
    pending_.erase(0, pending_.size() - keep);
    std::wstring_view rest = text;
    while (!rest.empty()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) --chunk;
      if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr)) {
        return std::unexpected(SystemErrorText(static_cast<int>(::GetLastError())));
      }
      rest.remove_prefix(written);
    }
    return {};
  }

  DWORD which_;
  std::string pending_;
};

}  // namespace

Sink& StandardOutputSink() {
  static StandardHandleSink sink(STD_OUTPUT_HANDLE);
  return sink;
}

Sink& StandardErrorSink() {
  static StandardHandleSink sink(STD_ERROR_HANDLE);
  return sink;
}

namespace {
HANDLE Handle(StandardStream stream) {
  return ::GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}
}  // namespace

// TERM means nothing to a Windows console.
bool IsInteractiveConsole(StandardStream stream, const Environment&) {
  const HANDLE handle = Handle(stream);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// An older console would show escape sequences as text.
bool TakesEscapeSequences(StandardStream stream) {
  const HANDLE handle = Handle(stream);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return false;
  }
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<std::size_t> ConsoleColumns(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(Handle(stream), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<std::size_t>(columns);
}

}  // namespace bucketcull::platform
