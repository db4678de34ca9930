/*
 * Turns a rejected command line into the text shown to the user. A switch on the error's kind
 * builds the message from the fields that kind uses; a shared tail then adds the label, any
 * suggestion, the usage line and the help hint.
 */
#include "args/usage_error.h"

#include "args/command.h"

namespace bucketcull::args {

std::string RenderUsageError(const UsageError& error, std::string_view program, bool styled) {
  // The quotes stay outside the styled part, so the text is still delimited when styling is off.
  const auto subject = [&](std::string_view text) {
    return "'" + Paint(text, kStyleSubject, styled) + "'";
  };
  using Kind = UsageError::Kind;
  std::string message;
  bool usage = true;
  switch (error.kind) {
    case Kind::kUnexpectedArgument:
      message = "Found argument " + subject(error.subject) +
                " which wasn't expected, or isn't valid in this context";
      break;
    case Kind::kMissingValue:
      message = "The argument " + subject(error.subject) + " requires a value but none was supplied";
      break;
    case Kind::kUnexpectedValue:
      message = "The value " + subject(error.value) + " was provided to " + subject(error.subject) +
                " but it wasn't expecting any more values";
      break;
    case Kind::kRepeated:
      message = "The argument " + subject(error.subject) +
                " was provided more than once, but cannot be used multiple times";
      break;
    case Kind::kInvalidUtf8:
      message = "Invalid UTF-8 was detected in one or more arguments";
      break;
    // The subject stands on its own indented line, so it goes to Paint directly, without the
    // quotes that subject() adds.
    case Kind::kMissingRequired:
      message = "The following required arguments were not provided:\n  " +
                Paint(error.subject, kStyleSubject, styled);
      break;
    case Kind::kInvalidRegex:
      message = "Invalid value " + subject(error.value) + " for " + subject(error.subject) + ": " +
                error.detail;
      // The detail already explains the fault in the value, so the usage line is left out for this
      // kind alone.
      usage = false;
      break;
  }

  std::string out = Paint("error:", kStyleError, styled) + " " + message + "\n";
  if (error.suggestion) {
    out += "\n  Did you mean '" + Paint(*error.suggestion, kStyleSuggestion, styled) + "'?\n";
  }
  if (usage) out += "\n" + UsageLine(program, styled) + "\n";
  out += "\nFor more information try '" + Paint("--help", kStyleSuggestion, styled) + "'\n";
  return out;
}

}  // namespace bucketcull::args
