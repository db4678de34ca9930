#include <string.h>

#include "platform/system_error.h"

namespace bucketcull::platform {

std::string SystemErrorText(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace bucketcull::platform
