#ifndef BUCKETCULL_COMMON_INTERRUPT_H_
#define BUCKETCULL_COMMON_INTERRUPT_H_

#include <string_view>

#include "common/output.h"

namespace bucketcull {

// How the process ends when the user interrupts it (SIGINT, SIGTERM; on
// Windows Ctrl-C, Ctrl-Break, closing the console): with the interrupt's
// status (130 or 143), standard output whole as far as it goes, and not one
// request more.
//
// The run marks every stretch in which it waits on the world (a request, a
// credential source) with an InterruptibleWait. An interrupt during a wait
// ends the process at once from the handler itself, which writes the text
// prepared for it when the wait began and exits: nothing the service says,
// or fails to say, can delay it. An interrupt at any other moment is only
// noted; the run ends at its next wait (before the request goes out) or when
// the run is over, after passing on the complete lines it holds. The work
// between two waits is short, so this is prompt as well. A second interrupt
// ends the process at once, without another word.

// Routes the system's interrupts here. Called once by the entry, before the
// run starts.
void HandleInterrupts();

// One wait on the world. Construction passes on the complete lines `out`
// holds and prepares what an interrupt during the wait writes: the text of
// out's incomplete line followed by `completion` (for instance " interrupted.\n"
// after a progress text), and nothing else. An interrupt that came before
// ends the process right here, the same way. Destruction ends the wait; an
// interrupt that came during it but was not yet acted on ends the process
// then, the same way.
class InterruptibleWait {
 public:
  InterruptibleWait(OutputStream& out, std::string_view completion);
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;

 private:
  OutputStream& out_;
  std::string_view completion_;
};

// Ends the process after passing on everything `out` holds if an interrupt
// came since HandleInterrupts; returns otherwise. The entry's last check.
void EndIfInterrupted(OutputStream& out);

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_INTERRUPT_H_
