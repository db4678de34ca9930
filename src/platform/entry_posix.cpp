/*
 * Passes the arguments, program name included, to ProgramMain with their bytes unchanged.
 */
#include "platform/entry.h"

int main(int argc, char** argv) {
  return bucketcull::ProgramMain(std::vector<std::string>(argv, argv + argc));
}
