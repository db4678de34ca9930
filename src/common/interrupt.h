#ifndef BUCKETCULL_COMMON_INTERRUPT_H_
#define BUCKETCULL_COMMON_INTERRUPT_H_

#include <string_view>

namespace bucketcull {

class OutputStream;  // output.h, not included: output.cpp includes this file

// How the process ends when the user interrupts it (SIGINT, SIGTERM, SIGHUP;
// on Windows Ctrl-C, Ctrl-Break, closing the console): with the interrupt's
// status (130, 143, 129), standard output whole as far as it goes, and not
// one request more.
//
// The run marks every stretch in which it waits on the world (a request, a
// credential source) with an InterruptibleWait. An interrupt during a wait
// ends the process at once from the handler itself, which ends a credential
// process still running, writes the text prepared for it when the wait began
// and exits: nothing the service says, or fails to say, can delay it. An
// interrupt at any other moment is only noted; the run ends at its next wait
// (before the request goes out) or when the run is over, after passing on
// the complete lines it holds. The work between two waits is short, so this
// is prompt as well. A second interrupt ends the process at once, without
// another word.
//
// So the start of a wait, the end of one and EndIfInterrupted may each end
// the process instead of returning.

// Routes the system's interrupts here. Called once by the entry, before the
// run starts.
void HandleInterrupts();

// One wait on the world. Construction passes on the complete lines `out`
// holds. If an interrupt came before, it then ends the process with the text
// of out's incomplete line followed by `not_sent`: the wait's request never
// went out (" not sent.\n" after a progress text). Otherwise it prepares what
// an interrupt during the wait writes: that text followed by `not_sent` until
// NoteRequestGoingOut is called (the wait may begin with obtaining
// credentials and connecting), by `interrupted` (" interrupted.\n") from then
// on, and nothing else. Destruction ends the wait; an interrupt that came
// during it but was not yet acted on ends the process then, as one during the
// wait does.
class InterruptibleWait {
 public:
  InterruptibleWait(OutputStream& out, std::string_view not_sent, std::string_view interrupted);
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;

 private:
  OutputStream& out_;
  std::string_view not_sent_;
  std::string_view interrupted_;
};

// Marks the moment the current wait's request starts to go out: right
// before its first byte is written. From then on an interrupt says
// "interrupted", since the service may act on the request. If the process is
// already ending for an interrupt that found the request not sent, this
// never returns, so the request stays unsent as the output says. Safe to
// call outside a wait (it then marks nothing that anyone reads).
void NoteRequestGoingOut();

// Ends the process after passing on everything `out` holds if an interrupt
// came since HandleInterrupts; returns otherwise. The entry's last check.
void EndIfInterrupted(OutputStream& out);

// Ends the process with the interrupt's status, writing nothing more, if an
// interrupt came; returns otherwise. For a stream that cannot be written
// after an interrupt: the reader of a pipe is often gone because the same
// interrupt reached it, and the interrupt is what ended the run.
void ExitIfInterrupted();

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_INTERRUPT_H_
