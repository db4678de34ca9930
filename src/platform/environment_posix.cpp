/*
 * Looks variables up with getenv in the live process environment, through one shared object
 * without state.
 */
#include <stdlib.h>

#include <string>

#include "platform/environment.h"

namespace bucketcull::platform {

namespace {

class PosixEnvironment : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) const override {
    // The view need not end in a nul, so getenv gets a terminated copy.
    const char* value = ::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& ProcessEnvironment() {
  static const PosixEnvironment env;
  return env;
}

}  // namespace bucketcull::platform
