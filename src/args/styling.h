#ifndef BUCKETCULL_ARGS_STYLING_H_
#define BUCKETCULL_ARGS_STYLING_H_

#include "args/args.h"
#include "platform/environment.h"

namespace bucketcull::args {

// Styles only on an interactive console, and never with NO_COLOR set (to any
// value) or TERM=dumb.
Styling DetectStyling(const Environment& env);

}  // namespace bucketcull::args

#endif  // BUCKETCULL_ARGS_STYLING_H_
