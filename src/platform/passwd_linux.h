#ifndef BUCKETCULL_PLATFORM_PASSWD_LINUX_H_
#define BUCKETCULL_PLATFORM_PASSWD_LINUX_H_

#include <optional>
#include <string>
#include <string_view>

namespace bucketcull::platform {

// Defined in system_linux.cpp, where ProfileFolder reads /etc/passwd with
// it; a header of its own so that the unit tests can reach it.
//
// The home folder of user `uid` in the text of a password file
// (/etc/passwd: "name:password:uid:gid:comment:home:shell" a line); nullopt
// when no well-formed line has that uid, or its home is empty. The first
// such line counts, as in the C library.
std::optional<std::string> HomeInPasswd(std::string_view passwd, unsigned uid);

}  // namespace bucketcull::platform

#endif  // BUCKETCULL_PLATFORM_PASSWD_LINUX_H_
