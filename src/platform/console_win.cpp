#include <windows.h>

#include "platform/console.h"

namespace bucketcull::platform {

// A console counts as interactive only when it also takes escape sequences:
// the styles of help and error texts are written as such, and an older
// console would show them as text.
bool IsInteractiveConsole(StandardStream stream) {
  const HANDLE handle =
      ::GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return false;
  }
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace bucketcull::platform
