/*
 * Carries the program's text to a sink, either at once or through a buffer cut at line ends.
 * Ordinary writes and flushes meet in PassOn, where a refused write ends the process; the quiet
 * variants go to the sink directly and ignore failures. An unbuffered stream never fills the
 * buffer, so flushing it does nothing.
 */
#include "common/output.h"

#include "common/fatal.h"
#include "common/interrupt.h"

namespace bucketcull {

namespace {
constexpr std::size_t kGatherBufferSize = 64 * 1024;
}  // namespace

OutputStream::OutputStream(Sink& sink, std::string_view name, Mode mode,
                           bool interactive_console)
    : sink_(sink), name_(name), mode_(mode), interactive_console_(interactive_console) {
  if (mode_ == Mode::kGathered) buffer_.reserve(kGatherBufferSize);
}

void OutputStream::PassOn(std::string_view text) {
  if (text.empty()) return;
  if (auto written = sink_.WriteAll(text); !written) {
    ExitIfInterrupted();  // the interrupt's status, not a failure of ours
    Fatal("failed printing to " + name_ + ": " + written.error());
  }
}

void OutputStream::PassOnThrough(std::size_t end) {
  PassOn(std::string_view(buffer_).substr(0, end));
  // Reached only when the sink took the bytes, since PassOn does not return after a failure.
  buffer_.erase(0, end);
}

void OutputStream::Write(std::string_view text) {
  switch (mode_) {
    case Mode::kUnbuffered:
      PassOn(text);
      return;
    case Mode::kGathered:
      // With 65000 bytes held, the last line feed at offset 64900 and 1000 more arriving, 64901
      // bytes go out, and the 99 left over are joined by the new text.
      if (buffer_.size() + text.size() > kGatherBufferSize) {
        const auto last_newline = buffer_.rfind('\n');
        if (last_newline != std::string::npos) {
          PassOnThrough(last_newline + 1);
        } else {
          PassOnThrough(buffer_.size());
        }
      }
      if (text.size() >= kGatherBufferSize) {
        // The held text has to leave first, or the large text would overtake it.
        PassOnThrough(buffer_.size());
        PassOn(text);
      } else {
        buffer_.append(text);
      }
      return;
  }
}

void OutputStream::WriteEscaped(std::string_view text, bool line) {
  escaped_.clear();
  AppendConsoleEscaped(escaped_, text);
  if (line) escaped_.push_back('\n');
  Write(escaped_);
}

void OutputStream::WriteUntrustedLine(std::string_view text) {
  if (interactive_console_ && NeedsConsoleEscapes(text)) {
    WriteEscaped(text, true);
    return;
  }
  // Joined before writing so that text and line feed reach an unbuffered sink in a single write.
  escaped_.assign(text);
  escaped_.push_back('\n');
  Write(escaped_);
}

void OutputStream::FlushCompleteLines() {
  const auto last_newline = buffer_.rfind('\n');
  if (last_newline != std::string::npos) PassOnThrough(last_newline + 1);
}

std::string_view OutputStream::PendingText() const {
  const auto last_newline = buffer_.rfind('\n');
  if (last_newline == std::string::npos) return buffer_;
  return std::string_view(buffer_).substr(last_newline + 1);
}

void OutputStream::Flush() { PassOnThrough(buffer_.size()); }

void OutputStream::FlushQuietly() {
  if (!buffer_.empty()) (void)sink_.WriteAll(buffer_);
  // Cleared even after a failed write, so a later flush does not send the same bytes again.
  buffer_.clear();
}

void OutputStream::WriteQuietly(std::string_view text) {
  FlushQuietly();
  (void)sink_.WriteAll(text);
}

}  // namespace bucketcull
