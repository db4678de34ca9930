// The command-line parser: one pass from left to right, in which help and
// version act as soon as they are reached and the first fault ends parsing.
#include <array>
#include <utility>

#include "args/args.h"
#include "args/command.h"
#include "args/usage_error.h"
#include "common/text.h"
#include "platform/system.h"

namespace bucketcull::args {
namespace {

// The last component of the program's path, for usage lines.
std::string ProgramName(std::string_view path) {
  const std::string_view separators = platform::PathSeparators();
  // Trailing separators go first, or a path ending in one would leave an empty name.
  while (!path.empty() && separators.find(path.back()) != std::string_view::npos) {
    path.remove_suffix(1);
  }
  const std::size_t cut = path.find_last_of(separators);
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // A path of nothing but separators, one ending in "..", or a name that is not valid UTF-8 falls
  // back to the command's own name.
  if (name.empty() || name == ".." || !IsValidUtf8(name)) return std::string(kCommandName);
  return std::string(name);
}

// Each step either goes on or ends parsing with the process's exit.
using Step = std::expected<void, ParseExit>;

// Holds the state of one parse. Run feeds it each argument; Long and Short split an argument into
// option and value, Occurrence checks and records the option, and Value stores what it was given.
// Help and version travel as the error of a Step, just like faults, so either one stops the loop
// at once.
class Parser {
 public:
  Parser(std::string program, const Styling& styling)
      : program_(std::move(program)), styling_(styling) {}

  std::expected<Args, ParseExit> Run(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
      if (Step step = Argument(argument); !step) return std::unexpected(step.error());
    }
    // Must come before the bucket check: a final "--bucket" already counts as seen, and would
    // otherwise pass with an empty name.
    if (pending_) return Fail(UsageError::Kind::kMissingValue, DisplayForm(Option(*pending_)));
    if (!Seen(OptionId::kBucket)) {
      return Fail(UsageError::Kind::kMissingRequired, DisplayForm(Option(OptionId::kBucket)));
    }
    // Defaults depend on whether the option was given, not on its value, so "--region=" keeps an
    // empty region.
    if (!Seen(OptionId::kRegion)) args_.region = kDefaultRegion;
    if (!Seen(OptionId::kEndpoint)) args_.endpoint = kDefaultEndpoint;
    // Moves the result out, so a Parser is good for one Run.
    return std::move(args_);
  }

 private:
  Step Argument(std::string_view argument) {
    if (!IsValidUtf8(argument)) return Fail(UsageError::Kind::kInvalidUtf8);
    // A lone "-" is not an option and can be a value.
    const bool is_option = argument.size() > 1 && argument[0] == '-';
    if (pending_) {
      // A separate value cannot begin with "-" unless it is just "-". "--prefix -a" fails, while
      // "--prefix=-a" and "-p-a" are accepted.
      if (is_option) {
        return Fail(UsageError::Kind::kMissingValue, DisplayForm(Option(*pending_)));
      }
      return Value(*std::exchange(pending_, std::nullopt), argument);
    }
    // The command takes no positional arguments, so whatever follows "--" is an error too.
    if (options_ended_ || !is_option) return Unexpected(std::string(argument));
    if (argument == "--") {
      options_ended_ = true;
      return {};
    }
    if (argument.starts_with("--")) return Long(argument);
    return Short(argument);
  }

  Step Long(std::string_view argument) {
    const std::string_view body = argument.substr(2);
    const std::size_t equals = body.find('=');
    // Without "=", the count is npos and the name is the whole body. With several, the first one
    // splits: "--prefix=a=b" gives "a=b". "--prefix=" gives an empty value, which differs from no
    // value.
    const std::string_view name = body.substr(0, equals);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = body.substr(equals + 1);
    if (const OptionSpec* option = FindLong(name)) return Occurrence(*option, value);
    if (name.empty()) return Unexpected(std::string(argument));
    return Unexpected("--" + std::string(name), SuggestLongOption(name));
  }

  // "-r VALUE", "-rVALUE", "-r=VALUE"; a letter without a value may be
  // followed by more letters ("-hV").
  Step Short(std::string_view argument) {
    std::size_t at = 1;
    while (at < argument.size()) {
      // Takes a whole UTF-8 character, so that an error message never shows half of one. Argument
      // has already checked the encoding.
      const std::string_view letter =
          argument.substr(at, Utf8Length(static_cast<unsigned char>(argument[at])));
      const OptionSpec* option = FindShort(letter);
      if (option == nullptr) return Unexpected("-" + std::string(letter));
      std::string_view rest = argument.substr(at + letter.size());
      // Tested before the kind of option, so "-h=1" is refused as a switch with a value, and
      // "-r=x" gives "x" rather than "=x".
      if (rest.starts_with("=")) return Occurrence(*option, rest.substr(1));
      if (!option->value_name.empty()) {
        if (rest.empty()) return Occurrence(*option, std::nullopt);
        return Occurrence(*option, rest);
      }
      if (Step step = Occurrence(*option, std::nullopt); !step) return step;
      at += letter.size();
    }
    return {};
  }

  Step Occurrence(const OptionSpec& option, std::optional<std::string_view> value) {
    const bool takes_value = !option.value_name.empty();
    // No option may be repeated, not even with the same value.
    if (Seen(option.id)) return Fail(UsageError::Kind::kRepeated, DisplayForm(option));
    if (!takes_value && value) {
      return Fail(UsageError::Kind::kUnexpectedValue, DisplayForm(option), std::string(*value));
    }
    // Set when the option is named, before any separate value has arrived.
    seen_[static_cast<std::size_t>(option.id)] = true;
    switch (option.id) {
      case OptionId::kHelp:
        return std::unexpected(ParseExit{0, HelpText(program_, styling_.stdout_styled), ""});
      case OptionId::kVersion:
        return std::unexpected(ParseExit{0, VersionText(), ""});
      case OptionId::kActuallyDeleteObjects:
        args_.actually_delete_objects = true;
        return {};
      // Only options that take a value may get here. A switch without a case of its own would wait
      // for a value below.
      default:
        break;
    }
    if (value) return Value(option.id, *value);
    // The next argument supplies the value, or Run reports it missing if there is none.
    pending_ = option.id;
    return {};
  }

  Step Value(OptionId id, std::string_view value) {
    switch (id) {
      case OptionId::kRegion:
        args_.region = value;
        break;
      case OptionId::kEndpoint:
        args_.endpoint = value;
        break;
      case OptionId::kBucket:
        args_.bucket = value;
        break;
      case OptionId::kPrefix:
        args_.prefix = std::string(value);
        break;
      case OptionId::kRegex: {
        // Compiled as soon as it is reached, so a bad expression is reported even when "--help"
        // comes later.
        auto regex = Regex::Compile(value);
        if (!regex) {
          return Fail(UsageError::Kind::kInvalidRegex, DisplayForm(Option(id)),
                       std::string(value), DescribeRegexError(value, regex.error()));
        }
        args_.regex = std::move(*regex);
        break;
      }
      default:
        break;
    }
    return {};
  }

  Step Unexpected(std::string argument, std::optional<std::string> suggestion = std::nullopt) {
    return Fail(UsageError::Kind::kUnexpectedArgument, std::move(argument), "", "",
                 std::move(suggestion));
  }

  // The return type converts to both Step and Run's result, so either can return it directly.
  // Every fault ends with status 2 and text for standard error only.
  std::unexpected<ParseExit> Fail(UsageError::Kind kind, std::string subject = "",
                                  std::string value = "", std::string detail = "",
                                  std::optional<std::string> suggestion = std::nullopt) const {
    const UsageError error{kind, std::move(subject), std::move(value), std::move(detail),
                           std::move(suggestion)};
    return std::unexpected(
        ParseExit{2, "", RenderUsageError(error, program_, styling_.stderr_styled)});
  }

  bool Seen(OptionId id) const { return seen_[static_cast<std::size_t>(id)]; }

  std::string program_;
  Styling styling_;
  Args args_;
  // Indexed by OptionId.
  std::array<bool, kOptionCount> seen_{};
  std::optional<OptionId> pending_;  // a value option waiting for its value
  bool options_ended_ = false;       // after "--"
};

}  // namespace

std::expected<Args, ParseExit> ParseArgs(std::span<const std::string> argv,
                                         const Styling& styling) {
  // Even the program path may be absent; parsing then still runs and reports the missing bucket.
  if (argv.empty()) return Parser(std::string(kCommandName), styling).Run({});
  return Parser(ProgramName(argv[0]), styling).Run(argv.subspan(1));
}

}  // namespace bucketcull::args
