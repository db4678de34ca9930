#ifndef BUCKETCULL_PLATFORM_ENTRY_H_
#define BUCKETCULL_PLATFORM_ENTRY_H_

#include <string>
#include <vector>

namespace bucketcull {

// The program proper, defined in src/main.cpp. The system's entry point
// (main, or wmain on Windows, in entry_<system>.cpp) calls it with the
// command line as UTF-8 and returns its exit status. An argument that is not
// valid text in the system's encoding arrives as bytes that are not valid
// UTF-8, for the argument parser to reject.
int ProgramMain(const std::vector<std::string>& arguments);

}  // namespace bucketcull

#endif  // BUCKETCULL_PLATFORM_ENTRY_H_
