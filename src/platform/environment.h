#ifndef BUCKETCULL_PLATFORM_ENVIRONMENT_H_
#define BUCKETCULL_PLATFORM_ENVIRONMENT_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace bucketcull {

// The process environment, passed in so that tests can supply their own.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value when it is set (possibly empty), else nullopt.
  virtual std::optional<std::string> Get(std::string_view name) const = 0;
  // Like Get, but only a variable of exactly this name, letter case
  // included. Windows finds a variable whatever the case of its name; other
  // systems never do.
  virtual std::optional<std::string> GetExactName(std::string_view name) const {
    return Get(name);
  }

  // The value when set and not empty: the AWS tools treat an empty variable
  // as unset almost everywhere.
  std::optional<std::string> GetNonEmpty(std::string_view name) const {
    auto value = Get(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  }
};

class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> vars)
      : vars_(std::move(vars)) {}
  std::optional<std::string> Get(std::string_view name) const override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void Set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

namespace platform {
// The real environment of this process (defined in system_<system>.cpp).
const Environment& ProcessEnvironment();
}  // namespace platform

}  // namespace bucketcull

#endif  // BUCKETCULL_PLATFORM_ENVIRONMENT_H_
