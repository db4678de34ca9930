#ifndef BUCKETCULL_ARGS_ARGS_H_
#define BUCKETCULL_ARGS_ARGS_H_

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "args/regex/regex.h"

namespace bucketcull::args {

// The parsed command line. Built once, never changed.
struct Args {
  std::string region;
  std::string endpoint;
  std::string bucket;
  std::optional<std::string> prefix;  // present also when given empty
  std::optional<Regex> regex;
  bool actually_delete_objects = false;
};

// How the process ends instead of running: help or version (status 0) or a
// usage error (status 2), with the text for each stream.
struct ParseExit {
  int status = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Whether help, version and error texts may carry terminal styles, per stream.
struct Styling {
  bool stdout_styled = false;
  bool stderr_styled = false;
};

// Parses the process's arguments, the first being the program's own path.
// Arguments are raw bytes: invalid UTF-8 is a usage error.
[[nodiscard]] std::expected<Args, ParseExit> ParseArgs(std::span<const std::string> argv,
                                                       const Styling& styling);

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_ARGS_H_
