// The per-key path of a run, one 1000-key page at a time: parsing the page,
// matching each key, writing the "Matched:" lines, keeping the matches, and
// building the body that deletes them. Figures are per page; items are keys.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "args/regex/regex.h"
#include "bench_data.h"
#include "common/output.h"
#include "common/uint128.h"
#include "platform/console.h"
#include "platform/system.h"
#include "purge/match_list.h"
#include "s3/delete_objects.h"
#include "s3/list_objects.h"

namespace bucketcull {
namespace {

constexpr int kPageKeys = 1000;

// The program tunes its allocator before anything else; the figures here
// should come from the same heap.
const bool kAllocatorTuned = (platform::KeepFreedMemoryForReuse(), true);

const std::vector<std::string>& Keys() {
  static const auto* keys = new std::vector<std::string>(bench::MakeKeys(kPageKeys, 400000));
  return *keys;
}

const std::vector<std::string_view>& KeyViews() {
  static const auto* views = new std::vector<std::string_view>(Keys().begin(), Keys().end());
  return *views;
}

const std::string& Page() {
  static const auto* page = new std::string(bench::MakeListPage(Keys()));
  return *page;
}

const args::Regex& BenchRegex() {
  static const auto* regex = new args::Regex(*args::Regex::Compile(bench::kBenchRegex));
  return *regex;
}

// Takes bytes and does nothing: what remains is the stream's own work.
class NullSink : public Sink {
 public:
  std::expected<void, std::string> WriteAll(std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    ++writes;
    return {};
  }
  long writes = 0;
};

// Writes to /dev/null: adds the cost of one system call per write, as when a
// run's output is redirected there.
class DevNullSink : public Sink {
 public:
  DevNullSink() : fd_(open("/dev/null", O_WRONLY | O_CLOEXEC)) {
    if (fd_ < 0) std::abort();
  }
  ~DevNullSink() override { close(fd_); }
  std::expected<void, std::string> WriteAll(std::string_view bytes) override {
    ++writes;
    if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return std::unexpected(std::string("short write"));
    }
    return {};
  }
  long writes = 0;

 private:
  int fd_;
};

// The program's stream for standard output, for the templates below.
class GatheredStream : public OutputStream {
 public:
  explicit GatheredStream(Sink& sink) : OutputStream(sink, "stdout", Mode::kGathered) {}
};

// The classic line-buffered stream, the baseline the gathered one is held
// against: a 1024-byte buffer, passed on as soon as a line feed is written or
// the buffer fills. The benchmark's sinks never refuse a write.
class LineBufferedStream {
 public:
  explicit LineBufferedStream(Sink& sink) : sink_(sink) { buffer_.reserve(kCapacity); }

  void Write(std::string_view text) {
    // A write that ends lines passes on everything through its last line
    // feed; the rest waits in the buffer until a line feed or a full buffer.
    const auto last_newline = text.rfind('\n');
    if (last_newline != std::string_view::npos) {
      if (buffer_.empty()) {
        PassOn(text.substr(0, last_newline + 1));
      } else {
        buffer_.append(text.substr(0, last_newline + 1));
        Flush();
      }
      text.remove_prefix(last_newline + 1);
    }
    if (buffer_.size() + text.size() > kCapacity) Flush();
    if (text.size() >= kCapacity) {
      PassOn(text);
    } else {
      buffer_.append(text);
    }
  }
  void Write(char c) { Write(std::string_view(&c, 1)); }

  void FlushCompleteLines() {}  // never holds a complete line

  void Flush() {
    PassOn(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kCapacity = 1024;

  void PassOn(std::string_view text) {
    if (!text.empty() && !sink_.WriteAll(text)) std::abort();
  }

  Sink& sink_;
  std::string buffer_;
};

void SetKeyCounters(benchmark::State& state, std::size_t bytes_per_iteration) {
  state.SetItemsProcessed(state.iterations() * kPageKeys);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes_per_iteration));
}

// The body is handed over by value, as the client moves the response body in;
// the copy made here is measured on its own by BM_CopyPageBody.
void BM_ParseListPage(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    auto parsed = s3::ListObjectsV2Page::Parse(std::string(page));
    if (!parsed || parsed->objects().size() != kPageKeys) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  SetKeyCounters(state, page.size());
}
BENCHMARK(BM_ParseListPage);

// A floor for any parser: finding each key and size by plain substring
// search, with no XML handling at all. The distance to BM_ParseListPage is
// what building a document tree costs beyond reading what the run needs.
void BM_ScanKeysFloor(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    std::string body(page);
    std::string_view rest(body);
    std::size_t keys = 0;
    std::int64_t total = 0;
    for (;;) {
      const auto key = rest.find("<Key>");
      if (key == std::string_view::npos) break;
      const auto key_end = rest.find("</Key>", key);
      benchmark::DoNotOptimize(rest.substr(key + 5, key_end - key - 5));
      const auto size = rest.find("<Size>", key_end);
      std::int64_t value = 0;
      for (std::size_t i = size + 6; rest[i] != '<'; ++i) value = value * 10 + (rest[i] - '0');
      total += value;
      rest.remove_prefix(size + 6);
      ++keys;
    }
    if (keys != kPageKeys) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(total);
  }
  SetKeyCounters(state, page.size());
}
BENCHMARK(BM_ScanKeysFloor);

void BM_CopyPageBody(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    std::string copy(page);
    benchmark::DoNotOptimize(copy.data());
  }
  SetKeyCounters(state, page.size());
}
BENCHMARK(BM_CopyPageBody);

void BM_RegexMatchesBenchExpression(benchmark::State& state) {
  const args::Regex& regex = BenchRegex();
  int matched = 0;
  for (auto _ : state) {
    for (const std::string& key : Keys()) matched += regex.Matches(key);
  }
  benchmark::DoNotOptimize(matched);
  SetKeyCounters(state, 0);
}
BENCHMARK(BM_RegexMatchesBenchExpression);

// The usual case: a short unanchored suffix test.
void BM_RegexMatchesSuffix(benchmark::State& state) {
  const args::Regex regex = *args::Regex::Compile(R"(\.json\.gz$)");
  int matched = 0;
  for (auto _ : state) {
    for (const std::string& key : Keys()) matched += regex.Matches(key);
  }
  benchmark::DoNotOptimize(matched);
  SetKeyCounters(state, 0);
}
BENCHMARK(BM_RegexMatchesSuffix);

// Writes the page's 1000 "Matched:" lines the way the run does (three writes
// per line) and passes complete lines on once per page, as the run does
// before it requests the next page.
template <typename SinkType, typename StreamType>
void WriteMatchedLines(benchmark::State& state) {
  SinkType sink;
  StreamType out(sink);
  for (auto _ : state) {
    for (const std::string& key : Keys()) {
      out.Write("Matched: ");
      out.Write(key);
      out.Write('\n');
    }
    out.FlushCompleteLines();
  }
  out.Flush();
  SetKeyCounters(state, 0);
  state.counters["writes_per_page"] =
      benchmark::Counter(static_cast<double>(sink.writes) / static_cast<double>(state.iterations()));
}

void BM_WriteMatchedLines_Line_NullSink(benchmark::State& state) {
  WriteMatchedLines<NullSink, LineBufferedStream>(state);
}
void BM_WriteMatchedLines_Gathered_NullSink(benchmark::State& state) {
  WriteMatchedLines<NullSink, GatheredStream>(state);
}
void BM_WriteMatchedLines_Line_DevNull(benchmark::State& state) {
  WriteMatchedLines<DevNullSink, LineBufferedStream>(state);
}
void BM_WriteMatchedLines_Gathered_DevNull(benchmark::State& state) {
  WriteMatchedLines<DevNullSink, GatheredStream>(state);
}
BENCHMARK(BM_WriteMatchedLines_Line_NullSink);
BENCHMARK(BM_WriteMatchedLines_Gathered_NullSink);
BENCHMARK(BM_WriteMatchedLines_Line_DevNull);
BENCHMARK(BM_WriteMatchedLines_Gathered_DevNull);

void BM_MatchListAppend(benchmark::State& state) {
  // A fresh list every 1000 pages keeps memory bounded while chunk
  // allocation still shows in the figure.
  auto list = std::make_unique<purge::MatchList>();
  std::int64_t pages = 0;
  for (auto _ : state) {
    for (const std::string& key : Keys()) (void)list->Append(key);
    if (++pages % 1000 == 0) {
      state.PauseTiming();
      list = std::make_unique<purge::MatchList>();
      state.ResumeTiming();
    }
  }
  SetKeyCounters(state, 0);
}
BENCHMARK(BM_MatchListAppend);

void BM_BuildDeleteObjectsBody(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = s3::BuildDeleteObjectsBody(KeyViews());
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  SetKeyCounters(state, bytes);
}
BENCHMARK(BM_BuildDeleteObjectsBody);

// The body plus its Content-MD5 and the request record around it.
void BM_BuildDeleteObjectsRequest(benchmark::State& state) {
  const s3::DeleteObjectsRequest request{.bucket = "bench", .keys = KeyViews()};
  for (auto _ : state) {
    s3::OutgoingRequest outgoing = s3::BuildDeleteObjects(request);
    benchmark::DoNotOptimize(outgoing.payload);
  }
  SetKeyCounters(state, 0);
}
BENCHMARK(BM_BuildDeleteObjectsRequest);

// Everything a run does with a page between receiving it and requesting the
// next, except signing and the network: the figure to hold against the
// budget of one microsecond per listed key.
template <typename SinkType, typename StreamType>
void WholePage(benchmark::State& state) {
  const std::string& page = Page();
  const args::Regex& regex = BenchRegex();
  SinkType sink;
  StreamType out(sink);
  auto matches = std::make_unique<purge::MatchList>();
  Uint128 total = 0;
  std::int64_t pages = 0;
  for (auto _ : state) {
    auto parsed = s3::ListObjectsV2Page::Parse(std::string(page));
    for (const s3::ListedObject& object : parsed->objects()) {
      if (!object.key || !regex.Matches(*object.key)) continue;
      out.Write("Matched: ");
      out.Write(*object.key);
      out.Write('\n');
      if (object.size) total += static_cast<std::uint64_t>(*object.size);
      (void)matches->Append(*object.key);
    }
    out.FlushCompleteLines();
    if (++pages % 1000 == 0) {
      state.PauseTiming();
      matches = std::make_unique<purge::MatchList>();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(total);
  SetKeyCounters(state, page.size());
}
void BM_WholePage_Gathered_DevNull(benchmark::State& state) {
  WholePage<DevNullSink, GatheredStream>(state);
}
void BM_WholePage_Line_DevNull(benchmark::State& state) {
  WholePage<DevNullSink, LineBufferedStream>(state);
}
BENCHMARK(BM_WholePage_Gathered_DevNull);
BENCHMARK(BM_WholePage_Line_DevNull);

}  // namespace
}  // namespace bucketcull
