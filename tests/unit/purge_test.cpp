// The purge run: size display, summary, the match list, and whole runs against
// a scripted S3 behind a fake HTTP transport.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/output.h"
#include "expat_reference.h"
#include "platform/console.h"
#include "platform/system.h"
#include "purge/match_list.h"
#include "purge/progress.h"
#include "purge/run.h"
#include "purge/size_display.h"
#include "purge/summary.h"
#include "s3/client.h"
#include "test_doubles.h"

namespace bucketcull::purge {
namespace {

// The shift is done on a Uint128, so exponents above 63 work, as the tests need for 2^70 and
// 2^100. n must stay below 128, the width of the type.
constexpr Uint128 Pow2(int n) { return Uint128{1} << n; }

// Pins both the choice of unit and the rounding. A larger unit is taken only once the count
// exceeds 1024 of the smaller one: 1024 stays "1024 B" while 1025 becomes "1.00 KiB". The unit is
// chosen before rounding, so 1048571 / 1024 = 1023.995 prints as "1024.00 KiB" rather than moving
// to MiB. ZiB is the last unit, so the largest value shows 2^128 / 2^70 = 2^58 of them.
TEST(SizeDisplay, Totals) {
  struct Case {
    Uint128 bytes;
    std::string_view text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1024, "1024 B"},
      {1025, "1.00 KiB"},
      {1152, "1.12 KiB"},  // 1.125: ties go to the even digit
      {1408, "1.38 KiB"},  // 1.375
      {1500, "1.46 KiB"},
      {1536, "1.50 KiB"},
      {1048571, "1024.00 KiB"},  // rounding carries, the unit stays
      {1048576, "1024.00 KiB"},
      {Pow2(20) + 1, "1.00 MiB"},
      {123456789, "117.74 MiB"},
      {5368709120, "5.00 GiB"},
      {Pow2(40) + 1, "1.00 TiB"},
      {Pow2(50) * 3, "3.00 PiB"},
      {Pow2(70), "1024.00 EiB"},
      {Pow2(70) + 1, "1.00 ZiB"},
      {Pow2(80), "1024.00 ZiB"},
      {~Uint128{0}, "288230376151711744.00 ZiB"},
  };
  for (const auto& c : cases) {
    // Comparing the final text covers unit choice and formatting together. The byte count goes
    // into the failure message through ToDecimal, which tells the rows of the table apart.
    EXPECT_EQ(SizeText(SelectDisplaySize(c.bytes)), c.text) << ToDecimal(c.bytes);
  }
}

TEST(Progress, StatusTexts) {
  using std::chrono::milliseconds;
  // Elapsed time is cut down to whole seconds, not rounded, so 7999 ms is still 0:07. The hours
  // field appears only when there are hours to show, and minutes are then padded to two digits.
  EXPECT_EQ(ElapsedText(milliseconds(7999)), "0:07");
  EXPECT_EQ(ElapsedText(milliseconds(725'000)), "12:05");
  EXPECT_EQ(ElapsedText(milliseconds(3'723'000)), "1:02:03");
  EXPECT_EQ(ListingProgress(1'234'000, 1520, Uint128{2'480'000'000}, milliseconds(41'500)),
            "Listed 1234000 objects, 1520 matched (2.31 GiB), 0:41");
  // The two durations have different jobs: the first divides the batch count, 12 / 5 s = 2.4, and
  // the second is the elapsed time printed at the end, 72 s = 1:12. Swapping them would give a
  // wrong rate and a wrong clock.
  EXPECT_EQ(DeletionProgress(12'000, 250'000, 12, milliseconds(5'000), milliseconds(72'000)),
            "Deleted 12000 of 250000 objects, 2.4 batches/s, 1:12");
  // With no batch finished and no time spent deleting, the rate must come out as 0.0 and not as
  // the result of 0 / 0.
  EXPECT_EQ(DeletionProgress(0, 5, 0, milliseconds(0), milliseconds(1'000)),
            "Deleted 0 of 5 objects, 0.0 batches/s, 0:01");
}

// Doubles carry 53 significant bits, so near 2^53 they lie 2 apart and near 2^100 they lie 2^48
// apart. An input exactly halfway goes to the neighbour with an even significand: 2^53 + 3 lies
// between +2 and +4 and goes to +4. One unit past halfway, as in 2^100 + 2^47 + 1, must round up,
// so the low bits may not be dropped before the tie is decided.
TEST(SizeDisplay, NearestDoubleRoundsHalfToEven) {
  const auto p = [](int n) { return std::ldexp(1.0, n); };
  struct Case {
    Uint128 in;
    double out;
  } cases[] = {
      {Pow2(53) + 1, p(53)},           // a tie goes to the even neighbour below
      {Pow2(53) + 3, p(53) + 4},       // and above
      {Pow2(100) + Pow2(47), p(100)},  // the same beyond 64 bits
      {Pow2(100) + Pow2(48) + Pow2(47), p(100) + p(49)},
      {Pow2(100) + Pow2(47) + 1, p(100) + p(48)},
      {~Uint128{0}, p(128)},
  };
  // Exact equality is intended here: the expected values are sums of powers of two that a double
  // holds without error.
  for (const auto& c : cases) EXPECT_EQ(NearestDouble(c.in), c.out) << ToDecimal(c.in);
}

// The wording does not change for a count of 1. With matches the prefix and regex are left out;
// without matches each one given is named. A prefix that is present but empty still counts as
// given, which leaves a trailing space after "matching prefix".
TEST(Summary, Forms) {
  using P = std::optional<std::string>;
  using R = std::optional<std::string_view>;
  struct Case {
    std::uint64_t matched;
    Uint128 total;
    P prefix;
    R regex;
    std::string_view line;
  } cases[] = {
      {1, 0, {}, {}, "Matched 1 objects (0 B)\n"},
      {3, 1500, "p/", "x", "Matched 3 objects (1.46 KiB)\n"},
      {0, 0, {}, {}, "No objects found in bucket photos\n"},
      {0, 0, {}, "\\.tmp$", "No objects found in bucket photos matching regex \\.tmp$\n"},
      {0, 0, "2019/", {}, "No objects found in bucket photos matching prefix 2019/\n"},
      {0, 0, "2019/", "\\.tmp$",
       "No objects found in bucket photos matching prefix 2019/ and regex \\.tmp$\n"},
      {0, 0, "", {}, "No objects found in bucket photos matching prefix \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SummaryLine(c.matched, c.total, "photos", c.prefix, c.regex), c.line);
  }
}

// Everything a reader gives, read `batch` keys at a time.
std::vector<std::string> ReadAll(const MatchList& list, std::size_t batch) {
  std::vector<std::string> keys;
  // Each call takes a new reader, so reading the same list twice starts from the first key both
  // times.
  MatchList::Reader reader = list.Read();
  for (;;) {
    auto next = reader.Next(batch);
    // A read error is recorded as a test failure, and the keys read so far are then returned, so
    // the loop ends instead of asking again.
    EXPECT_TRUE(next) << (next ? "" : Describe(next.error()));
    if (!next || next->empty()) return keys;
    // A short batch is allowed only at the very end. With 2500 keys and a batch of 1000, the sizes
    // must be 1000, 1000 and 500, after which an empty batch signals the end.
    EXPECT_TRUE(next->size() == batch || keys.size() + next->size() == list.size());
    keys.insert(keys.end(), next->begin(), next->end());
  }
}

// The keys a list must give back as they went in: empty, one byte, the
// longest S3 key, CR and LF, every byte but NUL, and enough ordinary keys to
// fill several chunks of any size.
std::vector<std::string> AwkwardKeys(int ordinary) {
  std::string binary;
  // Counting in an int lets the loop reach 255 and stop; a char counter could not hold 256. The
  // result is 255 bytes long and is not valid UTF-8, so the list must treat keys as plain bytes.
  for (int c = 1; c < 256; ++c) binary.push_back(static_cast<char>(c));
  std::vector<std::string> keys = {"", "a", std::string(1024, 'x'), "\r", "a\r\nb\r", binary};
  for (int i = 0; i < ordinary; ++i) {
    keys.push_back("logs/2024/05/17/host-07/part-" + std::to_string(i));
    // Scatters 1024-byte keys among the short ones so that record sizes vary along the list. For
    // 3000 ordinary keys this happens at i = 0, 997, 1994 and 2991, and the letter changes with i,
    // so two such keys exchanged in the middle would be noticed.
    if (i % 997 == 0) keys.push_back(std::string(1024, static_cast<char>('A' + i % 26)));
  }
  keys.push_back("last");
  return keys;
}

// u8string() yields char8_t text, which does not convert to std::string by itself, so the bytes
// are copied one by one.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A folder of its own for the spill files of one test.
class SpillFolder {
 public:
  // The process id keeps parallel test processes apart and the test name keeps tests within one
  // process apart. The name comes from the running test, so this can only be constructed while a
  // test is executing. Two objects alive at once in the same test would share a folder.
  SpillFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("bucketcull-spill-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // Clears what an earlier process with the same id may have left behind; otherwise empty()
    // could report files this test did not create.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~SpillFolder() { std::filesystem::remove_all(path_); }
  std::string path() const { return Utf8(path_); }
  bool empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::filesystem::path path_;
};

TEST(MatchList, KeepsEveryKeyInOrderAcrossChunks) {
  // Together with the 3 MiB key added below, this is far more data than one chunk holds, so chunk
  // boundaries fall inside the sequence and one key has to be stored on its own terms.
  std::vector<std::string> keys = AwkwardKeys(50000);
  keys.push_back(std::string(3 << 20, 'y'));  // larger than a chunk
  MatchList list;  // without a spill file the budget is not kept
  for (const auto& key : keys) ASSERT_TRUE(list.Append(key));
  EXPECT_EQ(list.size(), keys.size());
  EXPECT_FALSE(list.spilled());
  EXPECT_EQ(ReadAll(list, 1000), keys);
  EXPECT_TRUE(ReadAll(MatchList(), 1000).empty());
}

// Past its budget the list goes to a real temporary file and comes back in
// order, whatever the batch size, the budget, and where chunks, batches and
// read-ahead blocks end; the file is gone with the list.
TEST(MatchList, SpillsPastItsBudgetAndReadsBackInOrder) {
  // These keys come to roughly 100 KB, which is more than the largest budget in the table, 64 KiB,
  // so each row is bound to spill. Lowering the count of 3000 much further would break the
  // spilled() check for that row.
  const std::vector<std::string> keys = AwkwardKeys(3000);
  struct Case {
    std::size_t budget;
    std::size_t batch;
  } cases[] = {{1, 1}, {40, 7}, {5000, 1000}, {64 << 10, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "budget " << c.budget << ", batch " << c.batch);
    SpillFolder folder;
    {
      // The inner block ends the list's life before the folder is inspected, so the emptiness
      // check below sees the state after the list's destructor has run.
      MatchList list(c.budget, folder.path());
      for (const auto& key : keys) ASSERT_TRUE(list.Append(key));
      EXPECT_TRUE(list.spilled());
      EXPECT_EQ(list.size(), keys.size());
      EXPECT_EQ(ReadAll(list, c.batch), keys);
      EXPECT_EQ(ReadAll(list, c.batch), keys);  // a second reader starts over
    }
    EXPECT_TRUE(folder.empty());
  }
  SpillFolder folder;
  // The same keys under a 64 MiB budget must stay in memory, which shows that spilling depends on
  // the budget and not merely on having a folder.
  MatchList under_budget(64 << 20, folder.path());
  for (const auto& key : keys) ASSERT_TRUE(under_budget.Append(key));
  EXPECT_FALSE(under_budget.spilled());
}

// A temporary file that fails when told to.
class FailingFile : public platform::TemporaryFile {
 public:
  // Each argument is the error code that operation will return, and 0 means it succeeds. Opening
  // cannot fail here; the test's open callback handles that case.
  FailingFile(int write_error, int read_error)
      : write_error_(write_error), read_error_(read_error) {}
  std::expected<void, int> Append(std::span<const char> bytes) override {
    if (write_error_ != 0) return std::unexpected(write_error_);
    bytes_.append(bytes.data(), bytes.size());
    return {};
  }
  std::expected<void, int> ReadAt(std::uint64_t offset, std::span<char> into) override {
    if (read_error_ != 0) return std::unexpected(read_error_);
    // Fills the whole span from the stored bytes without a bounds check, so the caller must ask
    // only for ranges it has already appended.
    std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return {};
  }

 private:
  int write_error_, read_error_;
  std::string bytes_;
};

// Whichever step fails, opening, writing or reading back, the failure is a
// value naming the list's folder and the system's code.
TEST(MatchList, SpillFailuresAreValuesNamingTheFolder) {
  struct Case {
    int open_error, write_error, read_error;
  } cases[] = {{ENOENT, 0, 0}, {0, ENOSPC, 0}, {0, 0, EIO}};
  for (const auto& c : cases) {
    // Exactly one of the three codes is non-zero in each row, so the sum is that code: 0 + ENOSPC
    // + 0 = ENOSPC.
    const int code = c.open_error + c.write_error + c.read_error;  // the one that fails
    SCOPED_TRACE(platform::SystemErrorText(code));
    // The third argument replaces the real way of opening a temporary file, so the folder "/spill"
    // need not exist. The callback checks that it is handed the folder unchanged.
    MatchList list(10, "/spill", [&](const std::string& folder)
                       -> std::expected<std::unique_ptr<platform::TemporaryFile>, int> {
      EXPECT_EQ(folder, "/spill");
      if (c.open_error != 0) return std::unexpected(c.open_error);
      return std::make_unique<FailingFile>(c.write_error, c.read_error);
    });
    ASSERT_TRUE(list.Append("0123456789"));  // fits: nothing opened yet
    // The budget of 10 is used up by the ten bytes before, so this eleventh byte forces the spill.
    // Open and write errors surface here, while a read error has to wait for the reader below.
    auto appended = list.Append("x");
    std::optional<SpillFailure> failure;
    if (!appended) {
      failure = appended.error();
    } else if (auto read = list.Read().Next(1000); !read) {
      failure = read.error();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->folder, "/spill");
    EXPECT_EQ(failure->os_error, code);
    EXPECT_EQ(appended.has_value(), c.read_error != 0);  // a read fails only when read
  }
  EXPECT_EQ(Describe(SpillFailure{"/tmp/x", 28}),
            "failed keeping the match list in a temporary file in /tmp/x: " +
                platform::SystemErrorText(28));
}

// --- Whole runs --------------------------------------------------------------

// Both streams also append to one shared log, to check their interleaving.
class LoggedSink : public Sink {
 public:
  // Keeps a reference to the shared log, so the log must outlive the sink.
  explicit LoggedSink(std::string& log) : log_(log) {}
  std::expected<void, std::string> WriteAll(std::string_view bytes) override {
    text.append(bytes);
    log_.append(bytes);
    return {};
  }
  // Holds this stream's bytes alone. It grows across runs until a test clears it.
  std::string text;

 private:
  std::string& log_;
};

struct SeenRequest {
  std::string method;
  std::string url;
  std::string body;
  std::string stdout_so_far;  // what a reader of stdout had seen when it was sent
};

// Returns the raw value without percent-decoding, so callers compare against the encoded form,
// such as "p%2F" for "p/". A parameter that is absent gives nullopt, while one present without a
// value gives an empty string; the tests rely on the difference.
std::optional<std::string> QueryParam(std::string_view url, std::string_view name) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    }
    // This must come before the removal below: npos + 1 wraps to 0, so nothing would be removed
    // and the last parameter would be examined forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Escapes what would otherwise change on the way through an XML parser. A bare carriage return is
// normalised to a line feed by XML rules, so it has to travel as a character reference for a key
// such as "a\r" to arrive intact.
std::string XmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

// Either field may be missing, in which case PageXml leaves out its element altogether rather than
// writing an empty one.
struct Listed {
  std::optional<std::string> key;
  std::optional<std::int64_t> size;
};

// The token and the truncated flag are independent, so a test can send a page where they
// contradict each other. The token is inserted without escaping and so must contain no XML markup.
std::string PageXml(const std::vector<Listed>& objects, std::optional<std::string> token,
                    bool truncated) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><IsTruncated>";
  xml += truncated ? "true" : "false";
  xml += "</IsTruncated>";
  for (const auto& o : objects) {
    xml += "<Contents>";
    if (o.key) xml += "<Key>" + XmlText(*o.key) + "</Key>";
    if (o.size) xml += "<Size>" + std::to_string(*o.size) + "</Size>";
    xml += "</Contents>";
  }
  if (token) xml += "<NextContinuationToken>" + *token + "</NextContinuationToken>";
  return xml + "</ListBucketResult>";
}

// The keys a conforming XML reader finds in a DeleteObjects body.
std::vector<std::string> KeysInDeleteBody(const std::string& body) {
  // A body the reference reader rejects fails the test and yields an empty list, so the caller's
  // key comparison still runs.
  auto keys = testing::ReferenceDeleteBodyKeys(body);
  EXPECT_TRUE(keys) << body;
  return keys.value_or(std::vector<std::string>{});
}

s3::BufferedResponse Ok(std::string body) {
  return {.status = 200, .headers = {}, .body = std::move(body)};
}

// A bucket behind a fake transport: serves ListObjectsV2 in pages of 1000
// from `objects` (tokens "tok-N"), or the scripted `pages` when given, and
// answers the n-th DeleteObjects request with delete_responses(n).
class FakeS3 : public s3::HttpTransport {
 public:
  explicit FakeS3(const LoggedSink& out) : out_(out) {}

  std::expected<s3::BufferedResponse, s3::DispatchFailure> Send(
      const s3::HttpRequest& request) override {
    // Recorded before any answer is made, so the copy of stdout shows what had reached the sink
    // when the request went out. Text still held in the output stream is not in it.
    requests.push_back({request.method, request.url, std::string(request.body), out_.text});
    if (request.method == "POST") return delete_responses(deletes++);
    // Scripted pages take precedence over `objects` and are served in order whatever token the
    // request carries. Asking for more pages than were scripted makes at() throw.
    if (!pages.empty()) return pages.at(lists++);
    ++lists;
    const auto token = QueryParam(request.url, "continuation-token");
    // Skips the four characters of "tok-", so "tok-1000" resumes at index 1000. The prefix
    // parameter is not applied here: objects are served as listed, whatever the request asks for.
    const std::size_t start = token ? std::stoul(token->substr(4)) : 0;
    const std::size_t end = std::min(objects.size(), start + 1000);
    std::vector<Listed> page(objects.begin() + start, objects.begin() + end);
    std::optional<std::string> next;
    // A token is given only while objects remain. For 2500 objects the pages end at 1000, 2000 and
    // 2500, and the third has no token; exactly 1000 objects make a single page.
    if (end < objects.size()) next = "tok-" + std::to_string(end);
    return Ok(PageXml(page, next, next.has_value()));
  }

  std::vector<SeenRequest> requests;
  std::vector<Listed> objects;
  std::vector<s3::BufferedResponse> pages;
  std::function<s3::BufferedResponse(int)> delete_responses = [](int) {
    return Ok("<DeleteResult></DeleteResult>");
  };
  int lists = 0;
  int deletes = 0;

 private:
  const LoggedSink& out_;
};

class RunTest : public ::testing::Test {
 protected:
  // The fake is created as a raw pointer so tests can keep scripting and inspecting it after
  // ownership passes to the client's core. This depends on declaration order: out_sink_ and clock_
  // come before fake_, and fake_ before client_.
  RunTest()
      : fake_(new FakeS3(out_sink_)),
        client_(std::make_shared<s3::ClientCore>(
                    std::unique_ptr<s3::HttpTransport>(fake_),
                    std::make_unique<s3::AnonymousCredentialProvider>(), clock_),
                s3::Region{"us-east-1", "http://127.0.0.1:9"}) {}

  std::expected<void, RunError> Run(std::optional<std::string> prefix, std::string_view regex,
                                    bool delete_objects) {
    args::Args args{.region = "us-east-1",
                    .endpoint = "http://127.0.0.1:9",
                    .bucket = "bkt",
                    .prefix = std::move(prefix),
                    .regex = std::nullopt,
                    .actually_delete_objects = delete_objects};
    // An empty pattern here means no regex at all, so a test cannot use this helper to pass an
    // empty regex. A pattern that does not compile throws from value().
    if (!regex.empty()) args.regex = args::Regex::Compile(regex).value();
    auto result = RunPurge(args, client_, new_match_list_(), out_, err_, status_);
    // Pushes out text still held by the gathered stream, so the sink has the complete output
    // before a test compares it. It runs after failed runs too.
    out_.Flush();
    return result;
  }

  // Gives back copies, so a result stays usable after a test clears the fake's request list to
  // start another run.
  std::vector<SeenRequest> Deletes() const {
    std::vector<SeenRequest> deletes;
    for (const auto& r : fake_->requests) {
      if (r.method == "POST") deletes.push_back(r);
    }
    return deletes;
  }

  // Members are built in this order and destroyed in reverse: the log before the sinks that refer
  // to it, the sinks before the streams that write to them, and the clock before the status line
  // and the client that use it.
  std::string log_;
  LoggedSink out_sink_{log_};
  LoggedSink err_sink_{log_};
  OutputStream out_{out_sink_, "stdout", OutputStream::Mode::kGathered};
  OutputStream err_{err_sink_, "stderr", OutputStream::Mode::kUnbuffered};
  FixedClock clock_{std::chrono::system_clock::time_point{}};
  StatusLine status_{nullptr, clock_, std::nullopt};
  FakeS3* fake_;  // owned by the client's core
  s3::Client client_;
  // The list a run keeps its keys in; by default all in memory.
  std::function<MatchList()> new_match_list_ = [] { return MatchList(); };
};

TEST_F(RunTest, PagesByTokenAndPrintsEachPageBeforeTheNextRequest) {
  // Collects the lines for the odd, matching keys. The first match on page two is p/1001.tmp, so
  // cutting this text there, less the 9 characters of "Matched: ", leaves exactly the lines page
  // one should have produced.
  std::string expected;
  for (int i = 0; i < 2500; ++i) {
    const std::string key = "p/" + std::to_string(i) + (i % 2 ? ".tmp" : ".log");
    fake_->objects.push_back({key, 100});
    if (i % 2) expected += "Matched: " + key + "\n";
  }
  ASSERT_TRUE(Run("p/", "\\.tmp$", false));
  ASSERT_EQ(fake_->requests.size(), 3u);
  const std::optional<std::string> tokens[] = {std::nullopt, "tok-1000", "tok-2000"};
  for (int i = 0; i < 3; ++i) {
    const auto& url = fake_->requests[i].url;
    EXPECT_EQ(fake_->requests[i].method, "GET");
    EXPECT_EQ(QueryParam(url, "continuation-token"), tokens[i]) << url;
    EXPECT_EQ(QueryParam(url, "prefix"), "p%2F") << url;
    EXPECT_EQ(QueryParam(url, "list-type"), "2") << url;
    EXPECT_EQ(QueryParam(url, "max-keys"), "1000") << url;
  }
  // Page k's lines reached stdout before page k+1 was asked for.
  EXPECT_EQ(fake_->requests[1].stdout_so_far, expected.substr(0, expected.find("p/1001.tmp") - 9));
  EXPECT_EQ(out_sink_.text, expected + "Matched 1250 objects (122.07 KiB)\n");
  EXPECT_EQ(err_sink_.text, "");
}

TEST_F(RunTest, TokenDecidesTheNextPageAndOnlyKeyedObjectsCount) {
  // The first page must not end the run although it is empty and claims not to be truncated,
  // because it carries a token. On the second, the object without a key is ignored together with
  // its 99999 bytes, while "c", which has no size, still counts as a match and adds nothing to the
  // total.
  fake_->pages = {
      Ok(PageXml({}, "t1", false)),  // no objects, a token, and "not truncated"
      Ok(PageXml({{"a", 1500}, {std::nullopt, 99999}, {"b", -476}, {"c", std::nullopt}}, "t 2",
                 false)),
      Ok(PageXml({{"d", 0}}, std::nullopt, false)),
  };
  ASSERT_TRUE(Run(std::nullopt, "", false));
  ASSERT_EQ(fake_->requests.size(), 3u);
  EXPECT_EQ(QueryParam(fake_->requests[1].url, "continuation-token"), "t1");
  EXPECT_EQ(QueryParam(fake_->requests[2].url, "continuation-token"), "t%202");
  EXPECT_EQ(QueryParam(fake_->requests[0].url, "prefix"), std::nullopt);
  // Sizes are signed and summed: 1500 - 476 = 1024.
  EXPECT_EQ(out_sink_.text,
            "Matched: a\nMatched: b\nMatched: c\nMatched: d\nMatched 4 objects (1024 B)\n");
}

TEST_F(RunTest, ListingErrorOnTheSecondPageEndsTheRun) {
  fake_->pages = {
      Ok(PageXml({{"a", 1}, {"b", 1}}, "t1", true)),
      {.status = 500, .headers = {}, .body = "boom"},
  };
  auto result = Run(std::nullopt, "", true);
  ASSERT_FALSE(result);
  // The error is a variant within a variant: the run error holds a request failure, which in turn
  // holds the kind of failure, so it is unpacked in two steps.
  const auto* failure = std::get_if<s3::RequestFailure>(&result.error());
  ASSERT_NE(failure, nullptr);
  const auto* unknown = std::get_if<s3::UnknownFailure>(failure);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->response.status, 500);
  EXPECT_EQ(DebugRendering(result.error()), s3::DebugRendering(*failure));
  // Two requests in total means that the failed listing was not asked for again and that no
  // deletion was sent, even though the delete flag was on and two keys had matched.
  EXPECT_EQ(fake_->requests.size(), 2u);
  EXPECT_EQ(out_sink_.text, "Matched: a\nMatched: b\n");  // no summary
  EXPECT_EQ(err_sink_.text, "");
}

TEST_F(RunTest, NoDeletionWithoutTheFlagOrWithoutMatches) {
  fake_->objects = {{"a", 1}};
  ASSERT_TRUE(Run(std::nullopt, "", false));
  EXPECT_EQ(out_sink_.text, "Matched: a\nMatched 1 objects (1 B)\n");
  // Deletion is requested, but the regex matches nothing. The empty prefix counts as given, which
  // is why the message below has two spaces after "prefix". The sink is not cleared between the
  // runs, so the expected text holds both.
  ASSERT_TRUE(Run("", "^z", true));
  EXPECT_EQ(out_sink_.text,
            "Matched: a\nMatched 1 objects (1 B)\n"
            "No objects found in bucket bkt matching prefix  and regex ^z\n");
  EXPECT_TRUE(Deletes().empty());
}

TEST_F(RunTest, DeletesInBatchesOfAThousandInListingOrder) {
  struct Case {
    int matches;
    std::string_view size;  // every object is 1 byte
    std::vector<std::string> lines;
  } cases[] = {
      {1000, "1000 B", {"Deleting 1000 objects (out of 1000 remaining)... done.\n"}},
      {1001, "1001 B",
       {"Deleting 1000 objects (out of 1001 remaining)... done.\n",
        "Deleting 1 objects (out of 1 remaining)... done.\n"}},
      {2500, "2.44 KiB",
       {"Deleting 1000 objects (out of 2500 remaining)... done.\n",
        "Deleting 1000 objects (out of 1500 remaining)... done.\n",
        "Deleting 500 objects (out of 500 remaining)... done.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.matches);
    fake_->requests.clear();
    fake_->objects.clear();
    out_sink_.text.clear();
    std::vector<std::string> matched;
    // Seven extra objects do not match, which shows that batches and byte totals count matches
    // alone. The matching keys contain &, <, a carriage return and >, so they also exercise
    // escaping in the listing and in the delete body.
    for (int i = 0; i < c.matches + 7; ++i) {
      std::string key = "k/" + std::to_string(i) + (i < c.matches ? "&<\r>" : "-keep");
      if (i < c.matches) matched.push_back(key);
      fake_->objects.push_back({key, 1});
    }
    ASSERT_TRUE(Run(std::nullopt, "&", true));

    std::string report;
    for (const auto& key : matched) report += "Matched: " + key + "\n";
    report += "Matched " + std::to_string(c.matches) + " objects (" + std::string(c.size) + ")\n";
    const std::string before_deletion = report;
    for (const auto& line : c.lines) report += line;
    EXPECT_EQ(out_sink_.text, report);

    const auto deletes = Deletes();
    ASSERT_EQ(deletes.size(), c.lines.size());
    // Keys from all batches are joined in sending order, so one comparison catches a key lost,
    // repeated or moved at a batch boundary.
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < deletes.size(); ++i) {
      EXPECT_TRUE(deletes[i].url.ends_with("/bkt?delete=")) << deletes[i].url;
      for (auto& key : KeysInDeleteBody(deletes[i].body)) sent.push_back(std::move(key));
      // Complete lines are out before each wait; the progress text is not.
      std::string seen = before_deletion;
      // Request i may have seen the lines of the i batches before it. For the third batch of 2500
      // matches, that is the summary plus two "done." lines.
      for (std::size_t j = 0; j < i; ++j) seen += c.lines[j];
      EXPECT_EQ(deletes[i].stdout_so_far, seen);
    }
    EXPECT_EQ(sent, matched);
  }
}

// A list that lives mostly in the spill file gives the same batches, in the
// same order, with the same progress lines; a dry run keeps no keys, so it
// never needs the file, even one that cannot be opened.
TEST_F(RunTest, SpillingChangesNothingAPurgeSendsAndADryRunNeverSpills) {
  // Every third object is kept, so 1563 of the 2345 match, giving one full batch and one of 563. A
  // boundary between batches therefore falls within the spilled keys.
  for (int i = 0; i < 2345; ++i) {
    fake_->objects.push_back({"k/" + std::to_string(i) + (i % 3 ? "\r&<" : "-keep"), i});
  }
  ASSERT_TRUE(Run(std::nullopt, "&", true));
  const std::string in_memory = out_sink_.text;
  const auto in_memory_deletes = Deletes();
  ASSERT_EQ(in_memory_deletes.size(), 2u);

  SpillFolder folder;
  fake_->requests.clear();
  out_sink_.text.clear();
  // A budget of 100 holds only a few of these keys, so nearly the whole list has to come back from
  // the file.
  new_match_list_ = [&] { return MatchList(100, folder.path()); };
  ASSERT_TRUE(Run(std::nullopt, "&", true));
  EXPECT_EQ(out_sink_.text, in_memory);
  const auto deletes = Deletes();
  ASSERT_EQ(deletes.size(), in_memory_deletes.size());
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    // Whole bodies are compared, so the keys, their order and their escaping must be identical in
    // both runs.
    EXPECT_EQ(deletes[i].body, in_memory_deletes[i].body) << i;
  }

  int opened = 0;
  new_match_list_ = [&] {
    return MatchList(1, "/nowhere", [&](const std::string&) {
      ++opened;
      return std::expected<std::unique_ptr<platform::TemporaryFile>, int>(std::unexpected(ENOENT));
    });
  };
  fake_->requests.clear();
  out_sink_.text.clear();
  ASSERT_TRUE(Run(std::nullopt, "&", false));
  // The dry run must print the same as the purge up to its first "Deleting" line, that is, the
  // match lines and the summary.
  EXPECT_EQ(out_sink_.text, in_memory.substr(0, in_memory.find("Deleting")));
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(Deletes().empty());
}

TEST_F(RunTest, TheSecondOfThreeBatchesFails) {
  // Each error entry yields one line: the message if there is one, otherwise the code, otherwise
  // "Unknown error". The last entry has an empty message, which still wins over its code and gives
  // the blank line at the end of the expected text.
  const auto error_entries =
      Ok("<DeleteResult><Deleted><Key>x</Key></Deleted>"
         "<Error><Key>k1</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
         "<Error><Code>InternalError</Code></Error>"
         "<Error><Key>k3</Key></Error>"
         "<Error><Code>SlowDown</Code><Message></Message></Error>"
         "</DeleteResult>");
  // This row and the next carry the request id under different header names, and the output must
  // show the id for both.
  const s3::BufferedResponse error_status = {.status = 403,
                                             .headers = {{"x-amzn-requestid", "REQ1"}},
                                             .body = "<Error><Code>AccessDenied</Code></Error>"};
  // What S3 answers under load: a 200 whose whole body is an error document.
  const s3::BufferedResponse slow_down = {
      .status = 200,
      .headers = {{"x-amz-request-id", "S3REQ"}},
      .body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>SlowDown</Code>"
              "<Message>Please reduce your request rate.</Message></Error>"};
  struct Case {
    s3::BufferedResponse second;
    std::string_view stderr_text;
  } cases[] = {
      {error_entries, "Access Denied\nInternalError\nUnknown error\n\n"},
      {error_status, "Request ID: Some(\"REQ1\") Body: <Error><Code>AccessDenied</Code></Error>\n"},
      {slow_down,
       "Request ID: Some(\"S3REQ\") Body: <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    fake_->requests.clear();
    // The answers are chosen by a count starting at 0, so without this reset the second batch of
    // later rows would not be number 1 and would not fail.
    fake_->deletes = 0;
    out_sink_.text.clear();
    err_sink_.text.clear();
    log_.clear();
    fake_->objects.clear();
    for (int i = 0; i < 2500; ++i) fake_->objects.push_back({"k" + std::to_string(i), 1});
    // Refers to the current row by reference, so it has to be assigned afresh in each round.
    fake_->delete_responses = [&](int n) {
      return n == 1 ? c.second : Ok("<DeleteResult></DeleteResult>");
    };

    auto result = Run(std::nullopt, "", true);
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<DeletionFailed>(result.error()));
    EXPECT_EQ(DebugRendering(result.error()), "\"Error deleting objects\"");
    EXPECT_EQ(Deletes().size(), 2u);  // the third batch is never sent
    EXPECT_TRUE(
        out_sink_.text.ends_with("Matched 2500 objects (2.44 KiB)\n"
                                 "Deleting 1000 objects (out of 2500 remaining)... done.\n"
                                 "Deleting 1000 objects (out of 1500 remaining)... failed.\n"));
    EXPECT_EQ(err_sink_.text, c.stderr_text);
    // The outcome word completes the line before any detail is written.
    EXPECT_TRUE(log_.ends_with("... failed.\n" + std::string(c.stderr_text)));
  }
}

// Success depends on the absence of error entries, not on the keys being confirmed: an empty 200
// body counts as done just as a list of deleted keys does.
TEST_F(RunTest, ResponsesWithoutErrorEntriesAreSuccess) {
  for (const std::string_view body :
       {"", "<DeleteResult><Deleted><Key>a</Key></Deleted></DeleteResult>"}) {
    SCOPED_TRACE(body);
    out_sink_.text.clear();
    fake_->objects = {{"a", 1}};
    fake_->delete_responses = [&](int) { return Ok(std::string(body)); };
    ASSERT_TRUE(Run(std::nullopt, "", true));
    EXPECT_TRUE(out_sink_.text.ends_with("Deleting 1 objects (out of 1 remaining)... done.\n"));
  }
}

}  // namespace
}  // namespace bucketcull::purge
