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
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// What the handler writes when it ends a wait. Written by the run only while
// `waiting` is false, read by the handler only after it saw `waiting` true.
// The incomplete line is a progress text of some 70 bytes; a longer one is
// cut rather than allowed to grow anything in the handler's way.
char note[512];
std::size_t note_size = 0;

platform::InterruptResponse Respond(int status) {
  int first = 0;
  if (!interrupt_status.compare_exchange_strong(first, status)) {
    return {.end_now = true, .text = {}, .error_text = StatusLineErasure()};
  }
  if (waiting.load() && !ending.exchange(true)) {
    return {.end_now = true,
            .text = std::string_view(note, note_size),
            .error_text = StatusLineErasure()};
  }
  return {};
}

// The run's side of an interrupt: ends the process with the interrupt's
// status, after writing out everything `out` holds, then `completion`, when
// `out` is given. If the handler is already ending the process (from another
// thread), lets it.
[[noreturn]] void End(OutputStream* out, std::string_view completion) {
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EndStatusLine();
  if (out != nullptr) out->WriteQuietly(completion);
  platform::ExitNow(interrupt_status.load());
}

}  // namespace

void HandleInterrupts() { platform::HandleInterrupts(&Respond); }

InterruptibleWait::InterruptibleWait(OutputStream& out, std::string_view not_sent,
                                     std::string_view interrupted)
    : out_(out), interrupted_(interrupted) {
  out_.FlushCompleteLines();
  // Noted while the lines above were written, or since the last wait.
  if (interrupt_status.load() != 0) End(&out_, not_sent);
  const std::string_view tail = interrupted.substr(0, sizeof note);
  const std::string_view pending = out_.PendingText();
  const std::size_t kept = std::min(pending.size(), sizeof note - tail.size());
  std::copy_n(pending.data(), kept, note);
  std::copy_n(tail.data(), tail.size(), note + kept);
  note_size = kept + tail.size();
  waiting.store(true);
  if (interrupt_status.load() != 0) End(&out_, interrupted_);
}

InterruptibleWait::~InterruptibleWait() {
  waiting.store(false);
  if (interrupt_status.load() != 0) End(&out_, interrupted_);
}

void EndIfInterrupted(OutputStream& out) {
  if (interrupt_status.load() != 0) End(&out, {});
}

void ExitIfInterrupted() {
  if (interrupt_status.load() != 0) End(nullptr, {});
}

}  // namespace bucketcull
