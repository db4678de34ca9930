#ifndef BUCKETCULL_ARGS_COMMAND_H_
#define BUCKETCULL_ARGS_COMMAND_H_

// The command definition: its options, help and version texts, and the
// terminal styles of those texts.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bucketcull::args {

inline constexpr std::string_view kCommandName = "bucketcull";
inline constexpr std::string_view kDefaultRegion = "eu-north-1";
inline constexpr std::string_view kDefaultEndpoint = "s3.dualstack.eu-north-1.amazonaws.com";

enum class OptionId {
  kRegion,
  kEndpoint,
  kBucket,
  kPrefix,
  kRegex,
  kActuallyDeleteObjects,
  kHelp,
  kVersion,  // the last
};
inline constexpr std::size_t kOptionCount = static_cast<std::size_t>(OptionId::kVersion) + 1;

struct OptionSpec {
  OptionId id;
  std::string_view long_name;      // without the leading "--"
  std::string_view short_name;     // the letter, empty when there is none
  std::string_view value_name;     // empty for a switch
  std::string_view help;
  std::string_view default_value;  // shown in the help when not empty
};

// In the order of the help text.
std::span<const OptionSpec> Options();
const OptionSpec& Option(OptionId id);
const OptionSpec* FindLong(std::string_view long_name);
const OptionSpec* FindShort(std::string_view letter);

// How messages name an option: "--region <REGION>", "--actually-delete-objects".
std::string DisplayForm(const OptionSpec& option);

// The long option most like `long_name` (which lacks the "--"), if any is
// close enough: Jaro similarity above 0.8, the most similar one winning and
// the earlier one in the table on a tie.
std::optional<std::string> SuggestLongOption(std::string_view long_name);

// Terminal styles; Paint gives `text` unchanged when not styled.
inline constexpr std::string_view kStyleError = "\x1b[1;31m";
inline constexpr std::string_view kStyleSubject = "\x1b[33m";
inline constexpr std::string_view kStyleSuggestion = "\x1b[32m";
inline constexpr std::string_view kStyleHeading = "\x1b[1;4m";
inline constexpr std::string_view kStyleName = "\x1b[1m";
std::string Paint(std::string_view text, std::string_view style, bool styled);

// "Usage: <program> [OPTIONS] --bucket <BUCKET>", no line feed.
std::string UsageLine(std::string_view program, bool styled);
std::string HelpText(std::string_view program, bool styled);
// "bucketcull 0.1.0" and a line feed.
std::string VersionText();

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_COMMAND_H_
