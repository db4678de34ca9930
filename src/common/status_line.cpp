#include "common/status_line.h"

#include <algorithm>
#include <atomic>

namespace bucketcull {

namespace {

// Wide enough for any status text; a console of more columns changes nothing.
constexpr std::size_t kMaxWidth = 200;
// Where nothing says how wide the console is: the narrowest usual terminal.
constexpr std::size_t kDefaultColumns = 80;

StatusLine* process_status = nullptr;

// The erasure of what is shown now, published for an interrupt's handler:
// written by the run only while no interrupt acts on it (see interrupt.h),
// and only ever carriage returns and spaces.
char erasure[kMaxWidth + 2];
std::atomic<std::size_t> erasure_size{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

void PublishErasure(std::size_t width) {
  erasure_size.store(0);
  if (width == 0) return;
  erasure[0] = '\r';
  std::fill_n(erasure + 1, width, ' ');
  erasure[width + 1] = '\r';
  erasure_size.store(width + 2);
}

}  // namespace

StatusLine::StatusLine(Sink* console, const Clock& clock, std::optional<std::size_t> columns)
    : console_(console),
      clock_(clock),
      // The last column is left free: a line that fills it wraps on some
      // consoles.
      max_width_(std::min(columns.value_or(kDefaultColumns), kMaxWidth + 1) - 1),
      start_(clock.Now()) {
  if (console_ != nullptr) process_status = this;
}

StatusLine::~StatusLine() {
  End();
  if (process_status == this) process_status = nullptr;
}

bool StatusLine::Due() const {
  if (console_ == nullptr || ended_ || max_width_ == 0) return false;
  const auto now = clock_.Now();
  if (now - start_ < kQuietStart) return false;
  return !last_shown_ || now - *last_shown_ >= kRedrawInterval;
}

std::chrono::milliseconds StatusLine::Elapsed() const {
  if (console_ == nullptr) return {};
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start_);
}

void StatusLine::Show(std::string_view text) {
  if (console_ == nullptr || ended_) return;
  last_shown_ = clock_.Now();
  text_.assign(text.substr(0, max_width_));
  if (!line_open_) Draw();
}

void StatusLine::End() {
  Erase();
  ended_ = true;
}

void StatusLine::Draw() {
  scratch_.assign("\r");
  scratch_.append(text_);
  // Spaces over the rest of the last text; the cursor stays after them.
  const std::size_t width = std::max(text_.size(), shown_width_);
  scratch_.append(width - text_.size(), ' ');
  // Published first: an interrupt while the text is written still erases it.
  PublishErasure(width);
  shown_width_ = width;
  // A console that refuses the status refuses the streams too, and they
  // report it.
  (void)console_->WriteAll(scratch_);
}

void StatusLine::Erase() {
  if (shown_width_ == 0) return;
  scratch_.assign("\r");
  scratch_.append(shown_width_, ' ');
  scratch_.push_back('\r');
  shown_width_ = 0;
  (void)console_->WriteAll(scratch_);
  // Withdrawn only now: an interrupt meanwhile erases once more, harmlessly.
  PublishErasure(0);
}

void StatusLine::Redraw() {
  if (!ended_ && !line_open_ && !text_.empty()) Draw();
}

std::expected<void, std::string> GuardedSink::WriteAll(std::string_view bytes) {
  status_.Erase();
  auto written = stream_.WriteAll(bytes);
  if (!bytes.empty()) status_.line_open_ = bytes.back() != '\n';
  status_.Redraw();
  return written;
}

void EndStatusLine() {
  if (process_status != nullptr) process_status->End();
}

std::string_view StatusLineErasure() { return std::string_view(erasure, erasure_size.load()); }

}  // namespace bucketcull
