#ifndef BUCKETCULL_COMMON_STATUS_LINE_H_
#define BUCKETCULL_COMMON_STATUS_LINE_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "platform/console.h"

namespace bucketcull {

// A line of progress on an interactive console, rewritten in place while a
// long run goes on: a carriage return, the text and spaces over whatever the
// last text left. No escape sequences, so every Windows console shows it.
//
// Nothing else shares its line. Every stream that reaches the same console
// writes through a GuardedSink, which erases the status before the stream's
// bytes and draws it again after them once they end a line. EndStatusLine()
// erases it for good: the end of the run, a fatal failure and an interrupt
// call it, so no status outlives the process.
//
// A run's first second shows none, so a short run does not flicker; after
// that it is redrawn at most every kRedrawInterval. The clock is read only in
// Due(), which the run calls once per listing page or deletion batch: the
// per-key path never pays for the status.
class StatusLine {
 public:
  static constexpr std::chrono::milliseconds kQuietStart{1000};
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  // A status line on `console`, standard error when it is an interactive
  // console, `columns` wide when it says: a longer text is cut to fit, since
  // a wrapped line could not be erased with a carriage return. Without a
  // console it never shows. The run's time starts now.
  StatusLine(Sink* console, const Clock& clock, std::optional<std::size_t> columns);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether Show() would draw now; false for a status line that never shows.
  [[nodiscard]] bool Due() const;
  // The time since the start; zero for a status line that never shows.
  std::chrono::milliseconds Elapsed() const;
  // Draws `text` in place of the last one. Call only when Due().
  void Show(std::string_view text);
  // Erases the status, failures ignored, and never draws again.
  void End();

 private:
  friend class GuardedSink;
  void Erase();
  void Redraw();
  void Draw();

  Sink* console_;
  const Clock& clock_;
  std::size_t max_width_;
  std::chrono::system_clock::time_point start_;
  std::optional<std::chrono::system_clock::time_point> last_shown_;
  std::string text_;
  std::size_t shown_width_ = 0;  // columns the status covers now; 0: not shown
  bool line_open_ = false;  // another write left a line unfinished
  bool ended_ = false;
  std::string scratch_;
};

// A stream's sink on the console of `status`: each write erases the status
// first and, once it ends a line, draws it again.
class GuardedSink : public Sink {
 public:
  GuardedSink(StatusLine& status, Sink& stream) : status_(status), stream_(stream) {}
  [[nodiscard]] std::expected<void, std::string> WriteAll(std::string_view bytes) override;

 private:
  StatusLine& status_;
  Sink& stream_;
};

// Ends the process's status line, if it has one: for the fatal report and
// the interrupt, which write around the streams.
void EndStatusLine();

// What erases the status line now, for an interrupt to write to standard
// error before it ends the process; empty when none is shown. Reads only a
// buffer published through a lock-free atomic, so a signal handler may call
// it.
std::string_view StatusLineErasure();

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_STATUS_LINE_H_
