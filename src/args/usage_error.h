#ifndef BUCKETCULL_ARGS_USAGE_ERROR_H_
#define BUCKETCULL_ARGS_USAGE_ERROR_H_

#include <optional>
#include <string>
#include <string_view>

namespace bucketcull::args {

// A rejected command line, before it is rendered.
struct UsageError {
  enum class Kind {
    kUnexpectedArgument,  // subject: the argument as named in the message
    kMissingValue,        // subject: the option's display form
    kUnexpectedValue,     // subject: the switch's display form; value
    kRepeated,            // subject: the option's display form
    kInvalidUtf8,
    kMissingRequired,     // subject: the option's display form
    kInvalidRegex,        // subject: '--regex <REGEX>'; value; detail
  };
  Kind kind;
  std::string subject;
  std::string value;
  std::string detail;                     // the expression's fault
  std::optional<std::string> suggestion;  // a long option, "--bucket"
};

// The whole text for standard error: "error: ..." down to the closing
// "For more information try '--help'" and its line feed.
std::string RenderUsageError(const UsageError& error, std::string_view program, bool styled);

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_USAGE_ERROR_H_
