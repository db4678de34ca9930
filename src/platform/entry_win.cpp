#include "platform/entry.h"
#include "platform/wide_win.h"

// The wide entry point: Windows keeps the command line as UTF-16, and main's
// narrow arguments would be converted to the system's code page, losing
// every character outside it.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(bucketcull::platform::Narrow(argv[i]));
  return bucketcull::ProgramMain(arguments);
}
