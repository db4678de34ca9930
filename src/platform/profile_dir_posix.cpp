/*
 * Prefers HOME from the given environment, else asks the password database about the real user id.
 */
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/profile_dir.h"

namespace bucketcull::platform {

std::optional<std::string> ProfileFolder(const Environment& env) {
  if (auto home = env.GetNonEmpty("HOME")) return home;

  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; the size is only a first guess.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    // From 16384, six doublings reach 1048576, the last size tried.
    if (buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  // A user without an entry leaves found null even though the call reports no error.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace bucketcull::platform
