#include <windows.h>

#include <string>

#include "platform/environment.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {

namespace {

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
};

}  // namespace

const Environment& ProcessEnvironment() {
  static const WindowsEnvironment env;
  return env;
}

}  // namespace bucketcull::platform
