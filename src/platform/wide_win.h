#ifndef BUCKETCULL_PLATFORM_WIDE_WIN_H_
#define BUCKETCULL_PLATFORM_WIDE_WIN_H_

// Conversions between the program's UTF-8 text and the wide text of the
// Windows API. Every path, name and value handed to Windows goes through
// here: the narrow ("ANSI") API would read our UTF-8 in the system's code
// page and miss every file whose name has a non-ASCII letter.

#include <string>
#include <string_view>

#include "common/utf16.h"

namespace bucketcull::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring Wide(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

inline std::string Narrow(std::wstring_view wide) {
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_WIDE_WIN_H_
