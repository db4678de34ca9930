#include "common/interrupt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "common/output.h"
#include "common/status_line.h"
#include "platform/system.h"

namespace bucketcull {

namespace {

// Shared with the handler, which may run in a signal handler on any thread or
// on a thread of its own: lock-free atomics only, sequentially consistent.
// The handler stores the status and then reads `waiting`; the run stores
// `waiting` and then reads the status, so at least one of them sees the
// other, and `ending` lets exactly one of them end the process.
std::atomic<int> interrupt_status{0};
std::atomic<bool> waiting{false};
std::atomic<bool> ending{false};
// Whether the current wait's request may have started to go out. The same
// pairing as above: the run stores it and then reads `ending`; the handler
// sets `ending` and then reads it, so a handler that finds it false ends the
// process before the run can send anything.
std::atomic<bool> request_going_out{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// What the handler writes when it ends a wait, before and after the request
// starts to go out. Written by the run only while `waiting` is false, read by
// the handler only after it saw `waiting` true. The incomplete line is a
// progress text of some 70 bytes; a longer one is cut rather than allowed to
// grow anything in the handler's way.
struct Note {
  char text[512];
  std::size_t size = 0;

  void Prepare(std::string_view pending, std::string_view tail) {
    tail = tail.substr(0, sizeof text);
    const std::size_t kept = std::min(pending.size(), sizeof text - tail.size());
    std::copy_n(pending.data(), kept, text);
    std::copy_n(tail.data(), tail.size(), text + kept);
    size = kept + tail.size();
  }
  std::string_view View() const { return std::string_view(text, size); }
};
Note not_sent_note;
Note interrupted_note;

platform::InterruptResponse Respond(int status) {
  int first = 0;
  if (!interrupt_status.compare_exchange_strong(first, status)) {
    return {.end_now = true, .text = {}, .error_text = StatusLineErasure()};
  }
  if (waiting.load() && !ending.exchange(true)) {
    const Note& note = request_going_out.load() ? interrupted_note : not_sent_note;
    return {.end_now = true, .text = note.View(), .error_text = StatusLineErasure()};
  }
  return {};
}

// Waits for the process to end: the handler is ending it, from another
// thread.
[[noreturn]] void AwaitEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The run's side of an interrupt: ends the process with the interrupt's
// status, after writing out everything `out` holds, then `completion`, when
// `out` is given. If the handler is already ending the process (from another
// thread), lets it.
[[noreturn]] void End(OutputStream* out, std::string_view completion) {
  if (ending.exchange(true)) AwaitEnd();
  EndStatusLine();
  if (out != nullptr) out->WriteQuietly(completion);
  platform::ExitNow(interrupt_status.load());
}

}  // namespace

void HandleInterrupts() { platform::HandleInterrupts(&Respond); }

InterruptibleWait::InterruptibleWait(OutputStream& out, std::string_view not_sent,
                                     std::string_view interrupted)
    : out_(out), not_sent_(not_sent), interrupted_(interrupted) {
  out_.FlushCompleteLines();
  // Noted while the lines above were written, or since the last wait.
  if (interrupt_status.load() != 0) End(&out_, not_sent_);
  not_sent_note.Prepare(out_.PendingText(), not_sent_);
  interrupted_note.Prepare(out_.PendingText(), interrupted_);
  request_going_out.store(false);
  waiting.store(true);
  if (interrupt_status.load() != 0) End(&out_, not_sent_);
}

InterruptibleWait::~InterruptibleWait() {
  waiting.store(false);
  if (interrupt_status.load() != 0) {
    End(&out_, request_going_out.load() ? interrupted_ : not_sent_);
  }
}

void NoteRequestGoingOut() {
  request_going_out.store(true);
  if (ending.load()) AwaitEnd();
}

void EndIfInterrupted(OutputStream& out) {
  if (interrupt_status.load() != 0) End(&out, {});
}

void ExitIfInterrupted() {
  if (interrupt_status.load() != 0) End(nullptr, {});
}

}  // namespace bucketcull
