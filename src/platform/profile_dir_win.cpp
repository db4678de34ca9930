#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/profile_dir.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {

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

}  // namespace bucketcull::platform
