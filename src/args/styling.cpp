/*
 * Combines one environment check with a console check per stream, so the two streams can differ.
 */
#include "args/styling.h"

#include "platform/console.h"

namespace bucketcull::args {

Styling DetectStyling(const Environment& env) {
  // An unset TERM does not forbid styling.
  const bool allowed = !env.Get("NO_COLOR").has_value() && env.Get("TERM") != "dumb";
  return Styling{
      .stdout_styled = allowed && platform::TakesEscapeSequences(platform::StandardStream::kOutput),
      .stderr_styled = allowed && platform::TakesEscapeSequences(platform::StandardStream::kError),
  };
}

}  // namespace bucketcull::args
