// Placeholder until the command-line parser lands.
#include "args/args.h"

namespace bucketcull::args {

std::expected<Args, ParseExit> ParseArgs(std::span<const std::string> argv, const Styling&) {
  Args args;
  args.region = "eu-north-1";
  args.endpoint = "s3.dualstack.eu-north-1.amazonaws.com";
  for (std::size_t i = 1; i + 1 < argv.size(); i += 2) {
    if (argv[i] == "--bucket") args.bucket = argv[i + 1];
    if (argv[i] == "--endpoint") args.endpoint = argv[i + 1];
  }
  return args;
}

}  // namespace bucketcull::args
