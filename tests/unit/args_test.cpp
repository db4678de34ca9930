/*
 * Table-driven tests that feed command lines to ParseArgs and check either the accepted Args or
 * the ParseExit that ends the run. The tables go through Parse, which puts a program name in
 * front, so a row holds just what follows it on the command line. An accepted row is compared
 * field by field, a refused one by its status of 2 and its whole stderr text, and help or version
 * by a status of 0 and text on stdout. The last tests vary the program name, and compare styled
 * output with the plain output once the escapes are taken out.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "args/args.h"

namespace bucketcull::args {
namespace {

// Expected wherever a row gives no -e. It stays the same when -r picks another region: the
// "us-east-1" row still expects the eu-north-1 host.
constexpr char kEndpoint[] = "s3.dualstack.eu-north-1.amazonaws.com";

// Takes the list by value, so the program name goes into a copy and the table row stays as written
// for Joined to print on failure.
std::expected<Args, ParseExit> Parse(std::vector<std::string> arguments,
                                     Styling styling = {}) {
  // The usage lines expected below say "bucketcull", the last component of this path, without the
  // directories.
  arguments.insert(arguments.begin(), "/usr/local/bin/bucketcull");
  return ParseArgs(arguments, styling);
}

// Brackets each argument so that empty ones and those with spaces stay visible: {"-b", ""} prints
// as "[-b] [] ".
std::string Joined(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& a : arguments) out += "[" + a + "] ";
  return out;
}

TEST(ParseArgs, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    std::string region, endpoint, bucket;
    // In the rows, {} means the option was absent and "" means it was given with an empty value;
    // the parser has to keep the two apart.
    std::optional<std::string> prefix, regex;
    bool actually_delete_objects;
  } cases[] = {
      {{"--bucket", "b"}, "eu-north-1", kEndpoint, "b", {}, {}, false},
      // The two defaults are independent of each other.
      {{"-b", "b", "-r", "us-east-1"}, "us-east-1", kEndpoint, "b", {}, {}, false},
      {{"-e", "http://127.0.0.1:9", "-b", "b"}, "eu-north-1", "http://127.0.0.1:9", "b", {}, {},
       false},
      // -r is the region, -x the expression.
      {{"-b", "b", "-rX"}, "X", kEndpoint, "b", {}, {}, false},
      {{"-b", "b", "-xX"}, "eu-north-1", kEndpoint, "b", {}, "X", false},
      // Empty values are present values.
      {{"-b", "", "--prefix="}, "eu-north-1", kEndpoint, "", "", {}, false},
      {{"-b", "b", "--regex", ""}, "eu-north-1", kEndpoint, "b", {}, "", false},
      // A value beginning with "-" only in the attached forms; a lone "-" is a value.
      {{"-b=-b", "-p-x"}, "eu-north-1", kEndpoint, "-b", "-x", {}, false},
      {{"--bucket=a=b", "--prefix=-p", "-x=-"}, "eu-north-1", kEndpoint, "a=b", "-p", "-", false},
      {{"-b", "-", "-p", "-"}, "eu-north-1", kEndpoint, "-", "-", {}, false},
      // Values are taken unchanged.
      {{"-b", " b ", "-p", "Ünï/ cödé"}, "eu-north-1", kEndpoint, " b ", "Ünï/ cödé", {}, false},
      {{"--actually-delete-objects", "-b", "b", "--"}, "eu-north-1", kEndpoint, "b", {}, {}, true},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.arguments);
    // Fatal, because the lines below read through parsed, which is allowed only when it holds a
    // value. The streamed operands are evaluated only on failure, so error() is read only when
    // there is one.
    ASSERT_TRUE(parsed.has_value()) << Joined(c.arguments) << parsed.error().stderr_text;
    EXPECT_EQ(parsed->region, c.region) << Joined(c.arguments);
    EXPECT_EQ(parsed->endpoint, c.endpoint) << Joined(c.arguments);
    EXPECT_EQ(parsed->bucket, c.bucket) << Joined(c.arguments);
    EXPECT_EQ(parsed->prefix, c.prefix) << Joined(c.arguments);
    // Presence is compared first, and fatally, because the next check dereferences parsed->regex
    // whenever the row has an expression. The field holds an object with a source() text, not a
    // string, so it can't be compared in one step as prefix is.
    ASSERT_EQ(parsed->regex.has_value(), c.regex.has_value()) << Joined(c.arguments);
    if (c.regex) {
      EXPECT_EQ(parsed->regex->source(), *c.regex) << Joined(c.arguments);
    }
    EXPECT_EQ(parsed->actually_delete_objects, c.actually_delete_objects) << Joined(c.arguments);
  }
}

// Puts a message into the common frame of "error: ", usage line and help hint. Rows with a "Did
// you mean" line spell out their text, since the suggestion sits between message and usage. The
// first row is also written out in full, which checks this frame against a literal.
std::string WithUsage(const std::string& message) {
  return "error: " + message +
         "\n\nUsage: bucketcull [OPTIONS] --bucket <BUCKET>\n\nFor more information try '--help'\n";
}

// A value that starts with "-" and stands apart from its option isn't taken: "--region --bucket b"
// reports --region as having no value. In a cluster the first unknown letter is the one named, so
// "-qh" complains about -q and never reaches help.
TEST(ParseArgs, UsageErrors) {
  // These fragments begin with the quote that closes the argument's name, so a row joins an
  // unclosed start to one of them: "Found argument '-q" + unexpected gives "Found argument '-q'
  // which wasn't expected, ...".
  const std::string unexpected = "' which wasn't expected, or isn't valid in this context";
  const std::string repeated = "' was provided more than once, but cannot be used multiple times";
  const std::string no_value = "' requires a value but none was supplied";
  struct Case {
    std::vector<std::string> arguments;
    std::string stderr_text;
  } cases[] = {
      {{},
       "error: The following required arguments were not provided:\n  --bucket <BUCKET>\n\n"
       "Usage: bucketcull [OPTIONS] --bucket <BUCKET>\n\nFor more information try '--help'\n"},
      {{"--prefix", "p", "--actually-delete-objects"},
       WithUsage("The following required arguments were not provided:\n  --bucket <BUCKET>")},
      {{"--bucket", "a", "--bucket", "b"}, WithUsage("The argument '--bucket <BUCKET>" + repeated)},
      {{"-b", "a", "--bucket", "b"}, WithUsage("The argument '--bucket <BUCKET>" + repeated)},
      {{"-b", "a", "-x", "1", "-x2"}, WithUsage("The argument '--regex <REGEX>" + repeated)},
      {{"-b", "a", "--actually-delete-objects", "--actually-delete-objects"},
       WithUsage("The argument '--actually-delete-objects" + repeated)},
      {{"-b", "b", "--region"}, WithUsage("The argument '--region <REGION>" + no_value)},
      {{"--region", "--bucket", "b"}, WithUsage("The argument '--region <REGION>" + no_value)},
      {{"-b", "b", "--prefix", "-x"}, WithUsage("The argument '--prefix <PREFIX>" + no_value)},
      {{"-b", "--", "x"}, WithUsage("The argument '--bucket <BUCKET>" + no_value)},
      {{"--actually-delete-objects=true", "-b", "b"},
       WithUsage("The value 'true' was provided to '--actually-delete-objects' but it wasn't "
                 "expecting any more values")},
      {{"-b", "b", "stray"}, WithUsage("Found argument 'stray" + unexpected)},
      {{"-b", "b", "-"}, WithUsage("Found argument '-" + unexpected)},
      {{"-b", "b", "--", "--help"}, WithUsage("Found argument '--help" + unexpected)},
      {{"-b", "b", "-q"}, WithUsage("Found argument '-q" + unexpected)},
      {{"-b", "b", "-qh"}, WithUsage("Found argument '-q" + unexpected)},
      {{"-b", "b", "--zzz=1"}, WithUsage("Found argument '--zzz" + unexpected)},
      {{"--bucke", "b"},
       "error: Found argument '--bucke" + unexpected +
           "\n\n  Did you mean '--bucket'?\n\nUsage: bucketcull [OPTIONS] --bucket <BUCKET>\n\n"
           "For more information try '--help'\n"},
      {{"-b", "b", "--regx=a"},
       "error: Found argument '--regx" + unexpected +
           "\n\n  Did you mean '--regex'?\n\nUsage: bucketcull [OPTIONS] --bucket <BUCKET>\n\n"
           "For more information try '--help'\n"},
      {{"-b", "b", "--actually-delete"},
       "error: Found argument '--actually-delete" + unexpected +
           "\n\n  Did you mean '--actually-delete-objects'?\n\nUsage: bucketcull [OPTIONS] "
           "--bucket <BUCKET>\n\nFor more information try '--help'\n"},
      {{"-b", "b\xff"}, WithUsage("Invalid UTF-8 was detected in one or more arguments")},
      {{"--pre\xed\xa0\x80", "-b", "b"},
       WithUsage("Invalid UTF-8 was detected in one or more arguments")},
      // The expression is compiled when reached; its message has no usage line.
      {{"-x", "(", "--help"},
       "error: Invalid value '(' for '--regex <REGEX>': regex parse error:\n    (\n    ^\n"
       "error: unclosed group\n\nFor more information try '--help'\n"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.arguments);
    ASSERT_FALSE(parsed.has_value()) << Joined(c.arguments);
    EXPECT_EQ(parsed.error().status, 2) << Joined(c.arguments);
    EXPECT_EQ(parsed.error().stdout_text, "") << Joined(c.arguments);
    // The whole text is compared, so a change of wording, blank lines or usage line shows up here.
    EXPECT_EQ(parsed.error().stderr_text, c.stderr_text) << Joined(c.arguments);
  }
}

// Arguments act from left to right. "--help -x (" prints help before the bad expression is
// reached, while "-x ( --help" in UsageErrors fails on the expression. Within "-hV" and "-Vh" the
// first letter decides.
TEST(ParseArgs, HelpAndVersionActWhenReached) {
  struct Case {
    std::vector<std::string> arguments;
    bool help;  // else version
  } cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--help", "-x", "("}, true},
      {{"-b", "a", "-h", "--bucket", "b", "stray"}, true},
      {{"-hV"}, true},
      {{"-V"}, false},
      {{"-Vh"}, false},
      {{"--version", "--bogus"}, false},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.arguments);
    ASSERT_FALSE(parsed.has_value()) << Joined(c.arguments);
    // Help and version travel on the error side of the result too, so a missing value doesn't mean
    // failure; the status tells them apart.
    EXPECT_EQ(parsed.error().status, 0) << Joined(c.arguments);
    EXPECT_EQ(parsed.error().stderr_text, "") << Joined(c.arguments);
    if (c.help) {
      EXPECT_TRUE(parsed.error().stdout_text.starts_with("Delete objects in AWS S3"))
          << Joined(c.arguments);
    } else {
      EXPECT_EQ(parsed.error().stdout_text, "bucketcull 0.1.0\n") << Joined(c.arguments);
    }
  }
}

// Calls ParseArgs directly, because Parse would put its own program name in front.
TEST(ParseArgs, ProgramNameIsTheLastPathComponent) {
  // The directories are dropped but the extension is kept, giving "bc.exe".
  const std::vector<std::string> named = {"./tools/bc.exe", "--bogus"};
  EXPECT_NE(ParseArgs(named, {}).error().stderr_text.find("\nUsage: bc.exe [OPTIONS] --bucket"),
            std::string::npos);
  // A program name that isn't valid UTF-8 is replaced by "bucketcull" and the run goes on to print
  // help, whereas invalid UTF-8 in a later argument is an error.
  const std::vector<std::string> invalid = {"/opt/bc\xff", "-h"};
  EXPECT_NE(ParseArgs(invalid, {}).error().stdout_text.find("\nUsage: bucketcull [OPTIONS]"),
            std::string::npos);
}

// Erases each span from an escape byte through the next 'm', so "\x1b[1mUsage\x1b[0m" becomes
// "Usage". Each escape byte needs an 'm' somewhere after it.
std::string WithoutStyles(std::string text) {
  for (std::size_t at; (at = text.find('\x1b')) != std::string::npos;) {
    text.erase(at, text.find('m', at) + 1 - at);
  }
  return text;
}

// Each stream follows its own flag: allowing styles on one must leave the other's text byte for
// byte the same. Styles may only add escapes, so stripping them has to give back the plain text.
TEST(ParseArgs, StylesOnlyOnTheStreamThatAllowsThem) {
  const Styling out_only{.stdout_styled = true, .stderr_styled = false};
  const Styling err_only{.stdout_styled = false, .stderr_styled = true};
  // Three differently built errors: an unknown option with a suggestion, an expression that
  // doesn't compile, and, for the empty list, the missing --bucket.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--bucke", "b"}, {"-x", "("}, {}}) {
    const std::string plain = Parse(arguments).error().stderr_text;
    EXPECT_EQ(Parse(arguments, out_only).error().stderr_text, plain);
    const std::string styled = Parse(arguments, err_only).error().stderr_text;
    // Without this check, a parser that ignored the flag would pass the comparison below.
    EXPECT_NE(styled, plain);
    EXPECT_EQ(WithoutStyles(styled), plain);
  }
  const std::string help = Parse({"-h"}).error().stdout_text;
  EXPECT_EQ(Parse({"-h"}, err_only).error().stdout_text, help);
  const std::string styled_help = Parse({"-h"}, out_only).error().stdout_text;
  EXPECT_NE(styled_help, help);
  EXPECT_EQ(WithoutStyles(styled_help), help);
}

}  // namespace
}  // namespace bucketcull::args
