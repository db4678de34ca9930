/*
 * Holds the table of command-line options and derives from it the lookups, the help text and the
 * suggestions for mistyped names. The parser finds a row by long name or letter, then uses the
 * row's id to track and store the option. The table is constant and static, so pointers and
 * references to its rows stay valid for the whole run.
 */
#include "args/command.h"

#include <algorithm>
#include <array>
#include <vector>

namespace bucketcull::args {
namespace {

constexpr std::string_view kAbout =
    "Delete objects in AWS S3 (or API-compatible services) matching a regular expression.\n"
    "\n"
    "Authenticate using environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY or "
    "AWS CLI credentials file\n"
    "More details: https://docs.aws.amazon.com/sdkref/latest/guide/standardized-credentials.html\n";

// An empty value name is what makes an option a switch, for the parser as well as for the help. A
// new row also needs its case in the parser, which stores values and sets switches by id.
constexpr auto kOptions = std::to_array<OptionSpec>({
    {OptionId::kRegion, "region", "r", "REGION", "S3 region name", kDefaultRegion},
    {OptionId::kEndpoint, "endpoint", "e", "ENDPOINT", "S3 endpoint hostname", kDefaultEndpoint},
    {OptionId::kBucket, "bucket", "b", "BUCKET", "S3 bucket name", ""},
    {OptionId::kPrefix, "prefix", "p", "PREFIX",
     "S3 object name prefix / root directory (will not touch objects above this directory)", ""},
    {OptionId::kRegex, "regex", "x", "REGEX",
     "Object name match regex, matched against full object name/path "
     "(Syntax: https://github.com/google/re2/wiki/Syntax)",
     ""},
    {OptionId::kActuallyDeleteObjects, "actually-delete-objects", "", "",
     "Unless this argument is explicitly set, no objects will be deleted (only matched)", ""},
    {OptionId::kHelp, "help", "h", "", "Print help information", ""},
    {OptionId::kVersion, "version", "V", "", "Print version information", ""},
});

// Option() indexes the table by id: it holds every option once, in the order
// of OptionId.
static_assert([] {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (kOptions[i].id != static_cast<OptionId>(i)) return false;
  }
  // The loop checks only the rows that are present, so a missing last row is caught here.
  return kOptions.size() == kOptionCount;
}());

// "-r, --region <REGION>" or "    --actually-delete-objects", unstyled.
std::string LeftColumn(const OptionSpec& option) {
  // Both beginnings are four characters wide, which lines up the long names whether or not there
  // is a letter.
  std::string left = option.short_name.empty() ? "    " : "-" + std::string(option.short_name) + ", ";
  return left + DisplayForm(option);
}

// Returns 0 for nothing in common up to 1 for equal strings, comparing bytes. For "regoin" and
// "region" all 6 letters match and "oi" against "io" counts as one transposition, so the result is
// (1 + 1 + 5/6) / 3, about 0.94.
double JaroSimilarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t longer = std::max(a.size(), b.size());
  // Equal letters match only when their positions differ by at most this much: 2 for a longer
  // length of 6. The test keeps the unsigned subtraction from wrapping at length 1.
  const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      // Each letter of b can be used once, so a repeated letter in a needs its own partner.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t half_transpositions = 0;
  // Walks the matched letters of both strings in step. Both have the same number of them, so the
  // unbounded search for the next one in b stays in range.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++half_transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(half_transpositions) / 2.0) / m) /
         3.0;
}

}  // namespace

std::span<const OptionSpec> Options() { return kOptions; }

// The index is not checked at run time; it relies on the table order asserted above.
const OptionSpec& Option(OptionId id) { return kOptions[static_cast<std::size_t>(id)]; }

const OptionSpec* FindLong(std::string_view long_name) {
  for (const OptionSpec& option : kOptions) {
    if (option.long_name == long_name) return &option;
  }
  return nullptr;
}

const OptionSpec* FindShort(std::string_view letter) {
  for (const OptionSpec& option : kOptions) {
    // Without the test for empty, an empty letter would find the switch that has no short form.
    if (!option.short_name.empty() && option.short_name == letter) return &option;
  }
  return nullptr;
}

std::string DisplayForm(const OptionSpec& option) {
  std::string form = "--" + std::string(option.long_name);
  if (!option.value_name.empty()) form += " <" + std::string(option.value_name) + ">";
  return form;
}

std::optional<std::string> SuggestLongOption(std::string_view long_name) {
  // Serves as both threshold and best score so far, so a name must beat 0.8 strictly to be
  // suggested at all.
  double best = 0.8;
  std::optional<std::string> suggestion;
  for (const OptionSpec& option : kOptions) {
    const double similarity = JaroSimilarity(long_name, option.long_name);
    if (similarity > best) {
      best = similarity;
      suggestion = "--" + std::string(option.long_name);
    }
  }
  return suggestion;
}

std::string Paint(std::string_view text, std::string_view style, bool styled) {
  if (!styled) return std::string(text);
  return std::string(style) + std::string(text) + "\x1b[0m";
}

std::string UsageLine(std::string_view program, bool styled) {
  return Paint("Usage:", kStyleHeading, styled) + " " + std::string(program) + " [OPTIONS] " +
         DisplayForm(Option(OptionId::kBucket));
}

std::string HelpText(std::string_view program, bool styled) {
  std::size_t widest = 0;
  for (const OptionSpec& option : kOptions) widest = std::max(widest, LeftColumn(option).size());
  // Two spaces of indent, the widest left column, and two spaces of gap: 2 + 29 + 2 = 33 with
  // --actually-delete-objects as the widest.
  const std::size_t help_column = 2 + widest + 2;

  std::string out(kAbout);
  out += "\n" + UsageLine(program, styled) + "\n\n";
  out += Paint("Options:", kStyleHeading, styled) + "\n";
  for (const OptionSpec& option : kOptions) {
    // Used only for its width. The same text is put together again below with styles, whose escape
    // codes take no room on screen but would count in size(); the two must stay alike or the help
    // column shifts.
    const std::string left = LeftColumn(option);
    out += "  ";
    if (option.short_name.empty()) {
      out += "    ";
    } else {
      out += Paint("-" + std::string(option.short_name), kStyleName, styled) + ", ";
    }
    out += Paint("--" + std::string(option.long_name), kStyleName, styled);
    if (!option.value_name.empty()) out += " <" + std::string(option.value_name) + ">";
    // For --region the left column is 21 wide, so 33 - 2 - 21 = 10 spaces follow. The widest
    // option still gets 2.
    out.append(help_column - 2 - left.size(), ' ');
    out += option.help;
    if (!option.default_value.empty()) {
      out += " [default: " + std::string(option.default_value) + "]";
    }
    out += '\n';
  }
  return out;
}

std::string VersionText() {
  return std::string(kCommandName) + " " + BUCKETCULL_VERSION + "\n";
}

}  // namespace bucketcull::args
