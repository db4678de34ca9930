/*
 * Tests for finding AWS credentials, from the parsers up to the whole chain. The first part checks
 * the pure functions: credentials and config files, shell words, timestamps and JSON documents.
 * Next comes the cache, driven by a clock the tests set and a provider that counts its calls. The
 * ChainTest cases run a real CredentialChain over files in a temporary folder, with variables from
 * a map, HTTP replies from a table and a recorded command runner. They check which source answers,
 * and often which requests were made on the way.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "common/clock.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "s3/credentials/parsing.h"
#include "s3/credentials/cache.h"
#include "s3/credentials/chain.h"
#include "test_doubles.h"

namespace bucketcull::s3 {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Builds a time point straight from the UTC calendar fields, so the machine's time zone plays no
// part.
SystemTime Utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return sys_days(year_month_day{year(y), month(m), day(d)}) + hours(hh) + minutes(mm) +
         seconds(ss);
}

// Profiles as "name:key:secret:token" (token "-" when absent), sorted by name.
std::vector<std::string> Describe(const std::map<std::string, CredentialSet, std::less<>>& all) {
  std::vector<std::string> out;
  for (const auto& [name, c] : all) {
    // A token that is present but empty leaves nothing after the last colon, so it reads
    // differently from an absent one.
    out.push_back(name + ":" + c.access_key_id + ":" + c.secret_access_key + ":" +
                  c.session_token.value_or("-"));
  }
  return out;
}

// A profile counts only if both key id and secret were given, though either may be empty. A
// repeated section replaces the earlier one whole: the second [p] has no token, and T1 isn't
// inherited. Within a section the first value of a key stays. In the row with both token
// spellings, aws_security_token=OLD stands first in the file and is the one kept.
TEST(CredentialsFileTest, LineRules) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> profiles;
  };
  const Case cases[] = {
      {"plain",
       "[default]\naws_access_key_id = AKID\naws_secret_access_key = SECRET\n",
       {"default:AKID:SECRET:-"}},
      {"key id alone is not a profile", "[default]\naws_access_key_id = AKID\n", {}},
      {"empty values give anonymous credentials",
       "[default]\naws_access_key_id =\naws_secret_access_key =  \n",
       {"default:::-"}},
      {"values before the first header are dropped",
       "aws_access_key_id=A\naws_secret_access_key=S\n[x]\n",
       {}},
      {"later profile of the same name replaces",
       "[p]\naws_access_key_id=A1\naws_secret_access_key=S1\naws_session_token=T1\n"
       "[p]\naws_access_key_id=A2\naws_secret_access_key=S2\n",
       {"p:A2:S2:-"}},
      {"config-style header and white space around headers",
       " \t[profile build] \naws_access_key_id=A\naws_secret_access_key=S\n",
       {"build:A:S:-"}},
      {"first value of each key wins, names in any case",
       "[d]\nAWS_ACCESS_KEY_ID=A1\naws_access_key_id=A2\nAws_Secret_Access_Key=S\n",
       {"d:A1:S:-"}},
      {"value runs past a second '=' (Base64 padding stays)",
       "[d]\naws_access_key_id= A=B\naws_secret_access_key=S==\naws_session_token=T/+=\n",
       {"d:A=B:S==:T/+="}},
      {"session token before security token",
       "[d]\naws_access_key_id=A\naws_secret_access_key=S\naws_security_token=OLD\n"
       "aws_session_token=NEW\n",
       {"d:A:S:OLD"}},
      {"comments, blank lines and unknown keys",
       "# [x]\n\n[d]\n#aws_access_key_id=C\nregion=eu\naws_access_key_id=A\n"
       "aws_secret_access_key=S\n",
       {"d:A:S:-"}},
      {"key name without '=' sets nothing",
       "[d]\naws_access_key_id\naws_access_key_id=A\naws_secret_access_key=S\n",
       {"d:A:S:-"}},
      {"CRLF line ends, no final line end",
       "[d]\r\naws_access_key_id = A\r\naws_secret_access_key = S",
       {"d:A:S:-"}},
      {"several profiles",
       "[a]\naws_access_key_id=A\naws_secret_access_key=S\n[b]\naws_access_key_id=B\n"
       "[c]\naws_access_key_id=C\naws_secret_access_key=T\n",
       {"a:A:S:-", "c:C:T:-"}},
  };
  for (const Case& c : cases) {
    // Names the row in the failure message, since every row fails at the same line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(ParseCredentialsFile(c.text)), c.profiles);
  }
}

// One text holds all the cases. "[profile build]" is stored as "build", while a bare "[profile]"
// is a section called "profile". White space and a carriage return at the end of a line are cut
// off, and a value runs on past a second '='.
TEST(ConfigFileTest, SectionsAndKeys) {
  const ConfigSections sections = ParseConfigFile(
      "orphan = before any section\n"
      "  [default]  \n"
      "region = eu-north-1\n"
      "  # a comment\n"
      "credential_process = /bin/get creds --a=b  \n"
      "empty =\n"
      "= no key\n"
      "[profile build]\r\n"
      "credential_process=x\r\n"
      "[profile]\n"
      "k=v\n");
  // Exactly three: the "orphan" line before the first header creates no section. Fatal, so that a
  // wrong count stops the test before the lookups.
  ASSERT_EQ(sections.size(), 3u);
  // Comparing the whole map also shows what is left out: the key with an empty value and the line
  // with no key. The credentials file differs here, since an empty value counts there.
  EXPECT_EQ(sections.at("default"),
            (std::map<std::string, std::string>{{"credential_process", "/bin/get creds --a=b"},
                                                {"region", "eu-north-1"}}));
  EXPECT_EQ(sections.at("build"),
            (std::map<std::string, std::string>{{"credential_process", "x"}}));
  EXPECT_EQ(sections.at("profile"), (std::map<std::string, std::string>{{"k", "v"}}));
}

// Only splitting and quoting follow the shell: variables, wildcards, "~", "|" and ";" stay
// ordinary text. Inside double quotes a backslash goes away before a quote, "$" or another
// backslash, and stays before other characters such as the x in "\x". A "#" opens a comment only
// at the start of a word, so "x#y" is kept whole.
TEST(ShellWordsTest, SplitsLikeAPosixShell) {
  struct Case {
    const char* command;
    // No value means the command can't be split, because of an open quote or a trailing backslash.
    // A blank command is valid and gives an empty list.
    std::optional<std::vector<std::string>> words;
  };
  const Case cases[] = {
      {"prog a  b\tc", {{"prog", "a", "b", "c"}}},
      {"'/opt/my tools/get' 'it''s'", {{"/opt/my tools/get", "its"}}},
      {R"("a \"b\" \$HOME \\ \x")", {{R"(a "b" $HOME \ \x)"}}},
      {R"(a\ b c\"d)", {{"a b", "c\"d"}}},
      {"\"\" ''", {{"", ""}}},
      {"$HOME *.txt ~ a|b;c", {{"$HOME", "*.txt", "~", "a|b;c"}}},
      {"prog x#y # the rest", {{"prog", "x#y"}}},
      {"  ", {{}}},
      {"'open", std::nullopt},
      {"\"open", std::nullopt},
      {"trailing\\", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(SplitShellWords(c.command), c.words);
  }
}

// The offset is subtracted to reach UTC: 12:15 at +02:00 and 05:45 at -04:30 are both 10:15. A
// zone is required, an offset needs its colon, a decimal point needs digits after it, and nothing
// may follow the zone, not even a space.
TEST(Rfc3339Test, ParsesToUtc) {
  struct Case {
    const char* text;
    // No value means the text is refused, whether for its form or for a date that doesn't exist,
    // such as 29 February 2025.
    std::optional<SystemTime> time;
  };
  const Case cases[] = {
      {"2026-12-15T10:15:00Z", Utc(2026, 12, 15, 10, 15, 0)},
      {"2026-12-15t12:15:00+02:00", Utc(2026, 12, 15, 10, 15, 0)},
      {"2026-12-15 05:45:00-04:30", Utc(2026, 12, 15, 10, 15, 0)},
      {"2026-12-15T10:15:00.250z", Utc(2026, 12, 15, 10, 15, 0) + 250ms},
      {"2024-02-29T23:59:59+00:00", Utc(2024, 2, 29, 23, 59, 59)},
      {"2026-12-15T10:15:00", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15T10:15:00.Z", std::nullopt},
      {"2026-12-15T10:15:00+0200", std::nullopt},
      {"2026-12-15T10:15:00Z ", std::nullopt},
      {"26-12-15T10:15:00Z", std::nullopt},
      // Past the clock's range: held as "never", not wrapped into the past.
      {"2999-01-01T00:00:00+01:00", SystemTime::max()},
      {"0001-01-01T00:00:00Z", SystemTime::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRfc3339(c.text), c.time);
  }
}

TEST(CredentialDocumentTest, ServiceDocumentsAndProcessOutput) {
  auto service = ParseCredentialsDocument(
      R"({"Code":"Success","AccessKeyId":"A","SecretAccessKey":"S","Token":"T",)"
      R"("Expiration":"2026-12-15T10:15:00Z"})");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->session_token, "T");
  EXPECT_EQ(service->expiry, Utc(2026, 12, 15, 10, 15, 0));

  // With both names present, "SessionToken" comes before "Token".
  EXPECT_EQ(ParseCredentialsDocument(R"({"AccessKeyId":"A","SecretAccessKey":"S",)"
                                     R"("SessionToken":"ST","Token":"T"})")
                ->session_token,
            "ST");
  EXPECT_FALSE(ParseCredentialsDocument(R"({"AccessKeyId":"A"})"));
  // An expiration that can't be read refuses the whole document; the credentials aren't kept as if
  // they had no expiry.
  EXPECT_FALSE(ParseCredentialsDocument(R"({"AccessKeyId":"A","SecretAccessKey":"S",)"
                                        R"("Expiration":"tomorrow"})"));
  EXPECT_FALSE(ParseCredentialsDocument("not json"));

  // Process output must carry the JSON number 1 as its version. The number 2, the string "1" and a
  // missing version are all refused.
  EXPECT_TRUE(ParseProcessOutput(R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S"})"));
  EXPECT_FALSE(ParseProcessOutput(R"({"Version":2,"AccessKeyId":"A","SecretAccessKey":"S"})"));
  EXPECT_FALSE(ParseProcessOutput(R"({"Version":"1","AccessKeyId":"A","SecretAccessKey":"S"})"));
  EXPECT_FALSE(ParseProcessOutput(R"({"AccessKeyId":"A","SecretAccessKey":"S"})"));
  // Only a credential process's documents say "SessionToken".
  EXPECT_EQ(
      ParseProcessOutput(R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Token":"T"})")
          ->session_token,
      std::nullopt);
}

// Counts its calls, and lets a test change the answer between them.
class CountingProvider : public CredentialProvider {
 public:
  std::expected<CredentialSet, CredentialFailure> Provide() override {
    ++calls;
    return answer;
  }
  int calls = 0;
  std::expected<CredentialSet, CredentialFailure> answer;
};

TEST(CredentialCacheTest, KeepsCredentialsUntilTwentySecondsBeforeExpiry) {
  FixedClock clock(Utc(2026, 1, 1, 0, 0, 0));
  auto inner = std::make_unique<CountingProvider>();
  // Taken before the move below. Moving the unique_ptr leaves the object where it is, so the
  // reference stays good while the cache lives.
  CountingProvider& counter = *inner;
  counter.answer = CredentialSet{"A", "S", std::nullopt, Utc(2026, 1, 1, 1, 0, 0)};
  CachingCredentialProvider cache(std::move(inner), clock);

  EXPECT_EQ(cache.Provide()->access_key_id, "A");
  clock.Set(Utc(2026, 1, 1, 0, 59, 40));  // exactly 20 s left: still good
  EXPECT_EQ(cache.Provide()->access_key_id, "A");
  EXPECT_EQ(counter.calls, 1);

  // The provider's answer now differs from the cached one, so the key id shows which of the two
  // was returned.
  counter.answer->access_key_id = "B";
  // One second later 19 s are left, and the provider is asked again. The new set has the same
  // expiry and is handed out all the same.
  clock.Set(Utc(2026, 1, 1, 0, 59, 41));
  EXPECT_EQ(cache.Provide()->access_key_id, "B");
  EXPECT_EQ(counter.calls, 2);
}

// A failure is kept just like credentials without an expiry: three calls, with the clock set to
// 2030, 2031 and 2032, reach the inner provider once.
TEST(CredentialCacheTest, WithoutExpiryOrAfterFailureTheChainRunsOnce) {
  FixedClock clock(Utc(2026, 1, 1, 0, 0, 0));
  for (const bool fail : {false, true}) {
    auto inner = std::make_unique<CountingProvider>();
    CountingProvider& counter = *inner;
    if (fail) {
      counter.answer = std::unexpected(CredentialFailure{"none"});
    } else {
      counter.answer = CredentialSet{"A", "S", std::nullopt, std::nullopt};
    }
    CachingCredentialProvider cache(std::move(inner), clock);
    for (int i = 0; i < 3; ++i) {
      clock.Set(Utc(2030 + i, 1, 1, 0, 0, 0));
      EXPECT_EQ(cache.Provide().has_value(), !fail);
    }
    EXPECT_EQ(counter.calls, 1);
  }
}

// Answers by URL; records every request it carries.
class FakeTransport : public HttpTransport {
 public:
  std::expected<BufferedResponse, DispatchFailure> Send(const HttpRequest& request) override {
    // Recorded before the lookup, so requests that find no reply show up in Seen too.
    requests.push_back(request);
    const auto it = replies.find(request.method + " " + request.url);
    if (it == replies.end()) return std::unexpected(DispatchFailure{"connection refused"});
    return it->second;
  }
  std::vector<std::string> Seen() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.method + " " + r.url);
    return out;
  }
  std::string HeaderOf(size_t index, std::string_view name) const {
    for (const auto& [n, v] : requests.at(index).headers) {
      if (n == name) return v;
    }
    return "<none>";
  }

  std::map<std::string, BufferedResponse> replies;
  std::vector<HttpRequest> requests;
};

// The chain's transport factory has to hand over ownership. This passes each call on to the
// fixture's transport, so replies and records outlive any one chain.
class ForwardingTransport : public HttpTransport {
 public:
  explicit ForwardingTransport(FakeTransport& to) : to_(to) {}
  std::expected<BufferedResponse, DispatchFailure> Send(const HttpRequest& request) override {
    return to_.Send(request);
  }

 private:
  FakeTransport& to_;
};

BufferedResponse Reply(int status, std::string body) { return BufferedResponse{status, {}, body}; }

// The form a credentials service answers with, without an expiration.
constexpr char kDocument[] =
    R"({"AccessKeyId":"ROLEKEY","SecretAccessKey":"ROLESECRET","Token":"RT"})";

// Copies byte for byte without converting, which is right for ASCII because its bytes are the same
// in UTF-8. Used for the process id and the test's name.
std::u8string Ascii(const std::string& text) { return std::u8string(text.begin(), text.end()); }

// Goes through u8string, which gives UTF-8 on each platform, where string() would use the
// platform's own encoding.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Gives each test a home folder of its own, named after the process and the test, so that tests
// running side by side don't share files. Tests fill env_, the files, transport_.replies and
// process_output_, call Run, and then look at the result and at what was recorded.
class ChainTest : public testing::Test {
 protected:
  ChainTest() {
    // A profile folder whose name is not ASCII: on Windows its path must
    // reach the system as UTF-16, not in the ANSI code page.
    dir_ = std::filesystem::temp_directory_path() /
           (u8"bucketcull-chain-pr\u00f3f\u00eel-" + Ascii(std::to_string(::getpid())) + u8"-" +
            Ascii(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The chain looks for "credentials" and "config" in this subfolder unless variables name other
    // files.
    std::filesystem::create_directories(dir_ / ".aws");
    // Instance metadata is looked for here instead of at its usual address, so the replies in
    // these tests use this prefix. The trailing slash isn't doubled in the URLs that result.
    env_.Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1/");
  }
  ~ChainTest() override { std::filesystem::remove_all(dir_); }

  // Replaces whatever the file held. The stream is a temporary, closed at the end of the
  // statement, so the text is on disk before the chain reads it.
  void Write(const char* name, std::string_view text) {
    std::ofstream(dir_ / ".aws" / name) << text;
  }

  // Builds a new chain each time, so changes to env_ between two calls take effect. A test that
  // needs one chain across several requests calls MakeChain itself.
  std::expected<CredentialSet, CredentialFailure> Run() { return MakeChain()->Provide(); }

  std::unique_ptr<CredentialChain> MakeChain() {
    // The chain's ways to the outside: HTTP and processes are replaced, while files are really
    // read, which is why the tests write them to disk.
    CredentialWorld world{
        [this](bool) { return std::make_unique<ForwardingTransport>(transport_); },
        [this](const std::vector<std::string>& argv)
            -> std::expected<platform::ProcessOutput, platform::ProcessFailure> {
          // Nothing is started. The words of the command are recorded, and the prepared output is
          // returned for any command.
          commands_.push_back(argv);
          return process_output_;
        },
        &platform::ReadFile};
    return std::make_unique<CredentialChain>(ReadChainSettings(env_, Utf8(dir_)), world);
  }

  std::filesystem::path dir_;
  MapEnvironment env_;
  FakeTransport transport_;
  platform::ProcessOutput process_output_;
  std::vector<std::vector<std::string>> commands_;
};

TEST_F(ChainTest, EnvironmentComesFirst) {
  env_.Set("AWS_ACCESS_KEY_ID", "ENVKEY");
  env_.Set("AWS_SECRET_ACCESS_KEY", "ENVSECRET");
  env_.Set("AWS_SESSION_TOKEN", "ENVTOKEN");
  env_.Set("AWS_CREDENTIAL_EXPIRATION", "2026-12-15T10:15:00Z");
  Write("credentials", "[default]\naws_access_key_id=FILEKEY\naws_secret_access_key=S\n");
  auto credentials = Run();
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->access_key_id, "ENVKEY");
  EXPECT_EQ(credentials->secret_access_key, "ENVSECRET");
  EXPECT_EQ(credentials->session_token, "ENVTOKEN");
  EXPECT_EQ(credentials->expiry, Utc(2026, 12, 15, 10, 15, 0));
  // Complete variables end the search before any source that needs the network.
  EXPECT_TRUE(transport_.requests.empty());
}

// Half a pair of keys is no answer, and neither is a pair whose expiration can't be read. Both
// leave the source as if it were unset, with no error.
TEST_F(ChainTest, IncompleteOrUnparsableEnvironmentFallsThroughToTheCredentialsFile) {
  Write("credentials", "[default]\naws_access_key_id=FILEKEY\naws_secret_access_key=S\n");
  // The first pair leaves the secret empty, the second has a secret but an expiration that isn't a
  // timestamp.
  for (const auto& [secret, expiration] :
       std::vector<std::pair<std::string, std::string>>{{"", ""}, {"S", "soon"}}) {
    env_.Set("AWS_ACCESS_KEY_ID", "ENVKEY");
    env_.Set("AWS_SECRET_ACCESS_KEY", secret);
    env_.Set("AWS_CREDENTIAL_EXPIRATION", expiration);
    EXPECT_EQ(Run()->access_key_id, "FILEKEY");
  }
}

// The same profile is "[build]" in the credentials file and "[profile build]" in the config file.
TEST_F(ChainTest, ProfileSelectsTheSectionOfBothFiles) {
  env_.Set("AWS_PROFILE", "build");
  Write("credentials",
        "[default]\naws_access_key_id=DEFKEY\naws_secret_access_key=S\n"
        "[build]\naws_access_key_id=BUILDKEY\naws_secret_access_key=S\n");
  EXPECT_EQ(Run()->access_key_id, "BUILDKEY");

  Write("config",
        "[default]\ncredential_process = /bin/false\n"
        "[profile build]\ncredential_process = \"/opt/get creds\" --profile 'b c'\n");
  process_output_.stdout_text = R"({"Version":1,"AccessKeyId":"PROCKEY","SecretAccessKey":"S"})";
  // The credentials file still has its [build] section, so this shows that a credential process
  // comes before it.
  EXPECT_EQ(Run()->access_key_id, "PROCKEY");
  // Just one command: the first Run had no config file to take one from, and the process of
  // [default] isn't started. The quoted parts arrive as single words without their quotes.
  EXPECT_THAT(commands_, ElementsAre(ElementsAre("/opt/get creds", "--profile", "b c")));
}

TEST_F(ChainTest, FilesNamedByTheEnvironmentReplaceTheDefaults) {
  Write("credentials", "[default]\naws_access_key_id=HOMEKEY\naws_secret_access_key=S\n");
  Write("other-credentials", "[default]\naws_access_key_id=OTHERKEY\naws_secret_access_key=S\n");
  Write("other-config", "[default]\ncredential_process=get\n");
  process_output_.stdout_text = R"({"Version":1,"AccessKeyId":"PROCKEY","SecretAccessKey":"S"})";
  env_.Set("AWS_SHARED_CREDENTIALS_FILE", Utf8(dir_ / ".aws" / "other-credentials"));
  // The home file still holds HOMEKEY, so the named file replaces it and isn't merged with it.
  EXPECT_EQ(Run()->access_key_id, "OTHERKEY");
  env_.Set("AWS_CONFIG_FILE", Utf8(dir_ / ".aws" / "other-config"));
  // The config file named by the variable brings in a credential process, which again comes before
  // the credentials file.
  EXPECT_EQ(Run()->access_key_id, "PROCKEY");
}

// A credential process decides the profile source alone: when it fails, the
// credentials file is not read and the chain goes on to the container.
TEST_F(ChainTest, FailedCredentialProcessEndsTheProfileSource) {
  Write("credentials", "[default]\naws_access_key_id=FILEKEY\naws_secret_access_key=S\n");
  Write("config", "[default]\ncredential_process = get\n");
  env_.Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/creds");
  transport_.replies["GET http://127.0.0.1:9/creds"] = Reply(200, kDocument);

  // A valid document, so in the row with exit status 1 the status alone makes the process fail.
  const std::string version1 = R"({"Version":1,"AccessKeyId":"P","SecretAccessKey":"S"})";
  const std::pair<int, std::string> outcomes[] = {
      {0, R"({"Version":2,"AccessKeyId":"P","SecretAccessKey":"S"})"},
      {1, version1},
      {0, "not json"},
  };
  for (const auto& [status, text] : outcomes) {
    SCOPED_TRACE(text);
    process_output_ = platform::ProcessOutput{status, text, ""};
    EXPECT_EQ(Run()->access_key_id, "ROLEKEY");
  }
  // The command can't be split because of its open quote. That counts as a failed process too, and
  // FILEKEY stays unused.
  Write("config", "[default]\ncredential_process = 'unbalanced\n");
  EXPECT_EQ(Run()->access_key_id, "ROLEKEY");
}

// A profile that was asked for but doesn't exist isn't replaced by [default]: FILEKEY is passed
// over and the container answers.
TEST_F(ChainTest, MissingProfileGoesOnToTheContainerWithItsToken) {
  env_.Set("AWS_PROFILE", "absent");
  Write("credentials", "[default]\naws_access_key_id=FILEKEY\naws_secret_access_key=S\n");
  env_.Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://localhost:8080/v2/creds");
  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer abc");
  // The status plays no part.
  transport_.replies["GET http://localhost:8080/v2/creds"] = Reply(500, kDocument);
  auto credentials = Run();
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->access_key_id, "ROLEKEY");
  EXPECT_EQ(credentials->session_token, "RT");
  EXPECT_EQ(transport_.HeaderOf(0, "authorization"), "Bearer abc");
  EXPECT_EQ(transport_.requests[0].timeout, 30s);
}

// The relative URI comes before the full one. It goes to the fixed container host, and the
// configured token is left out of that request.
TEST_F(ChainTest, RelativeUriGoesToTheContainerHostWithoutToken) {
  env_.Set("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/id");
  env_.Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/ignored");
  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "secret-token");
  // Turning off instance metadata leaves the container source in use.
  env_.Set("AWS_EC2_METADATA_DISABLED", "true");
  transport_.replies["GET http://169.254.170.2/v2/credentials/id"] = Reply(200, kDocument);
  EXPECT_EQ(Run()->access_key_id, "ROLEKEY");
  EXPECT_EQ(transport_.HeaderOf(0, "authorization"), "<none>");
}

// EKS Pod Identity: the agent rotates the token in its file, so each request
// for credentials reads it anew, and it comes before the variable.
TEST_F(ChainTest, ContainerTokenFileIsReadForEveryRequest) {
  const std::string token_file = Utf8(dir_ / ".aws" / "pod-token");
  env_.Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://169.254.170.23/v1/credentials");
  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "variable-token");
  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", token_file);
  transport_.replies["GET http://169.254.170.23/v1/credentials"] = Reply(200, kDocument);
  // One chain serves both requests, so the second token can only come from reading the file again.
  auto chain = MakeChain();
  Write("pod-token", "Bearer first");
  EXPECT_EQ(chain->Provide()->access_key_id, "ROLEKEY");
  Write("pod-token", "Bearer second");
  EXPECT_EQ(chain->Provide()->access_key_id, "ROLEKEY");
  EXPECT_EQ(transport_.HeaderOf(0, "authorization"), "Bearer first");
  EXPECT_EQ(transport_.HeaderOf(1, "authorization"), "Bearer second");

  // Empty is unset: the variable's token goes.
  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "");
  // Run builds a new chain and with it reads the changed variable. Its request is the third one
  // recorded, index 2.
  EXPECT_TRUE(Run());
  EXPECT_EQ(transport_.HeaderOf(2, "authorization"), "variable-token");
}

// A token file named but not usable ends the chain with a reason that names
// it: going on would let the instance metadata answer with the node's role.
TEST_F(ChainTest, UnusableContainerTokenFileEndsTheChain) {
  const std::string token_file = Utf8(dir_ / ".aws" / "pod-token");
  env_.Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://169.254.170.23/v1/credentials");
  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", token_file);
  // The file's path is part of the expected text, so whoever reads the error can find the file.
  const std::string unsendable = "The container authorization token file " + token_file +
                                 " holds a line end or another byte not allowed in a header value";
  struct Case {
    // No value means the file doesn't exist. The row with a zero byte passes its length, 7 + 1 + 5
    // = 13, because the text would otherwise end at that byte. The long row has 65537 bytes, one
    // more than the limit.
    std::optional<std::string> content;
    std::string message_start;
  } cases[] = {
      {std::nullopt, "Couldn't read the container authorization token file " + token_file + ": "},
      // The content exactly, as botocore sends it: a final line end is not cut off.
      {"Bearer token\n", unsendable},
      {"Bearer token\r", unsendable},
      {std::string("Bearer \0token", 13), unsendable},
      // Read no further than a header may carry: the file's size is not trusted.
      {std::string(64 * 1024 + 1, 'a'), "The container authorization token file " + token_file +
                                            " holds more than 65536 bytes, more than a token in "
                                            "a header may"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_start);
    // Clears what the row before wrote, so a row without content really finds no file. Removing a
    // file that isn't there is no error.
    std::filesystem::remove(dir_ / ".aws" / "pod-token");
    if (c.content) Write("pod-token", *c.content);
    auto credentials = Run();
    ASSERT_FALSE(credentials);
    // Only the start is compared, because the first row's message goes on with a reason after the
    // colon.
    EXPECT_TRUE(credentials.error().message.starts_with(c.message_start))
        << credentials.error().message;
    EXPECT_TRUE(transport_.requests.empty());  // neither the agent nor the metadata asked
  }
}

TEST(ContainerUriTest, PlainHttpOnlyToLoopbackAndContainerHosts) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/creds", true},
      {"http://127.1.2.3/creds", true},
      {"HTTP://LOCALHOST/creds", true},
      {"http://[::1]:80/creds", true},
      {"http://169.254.170.2/v2", true},
      {"http://169.254.170.23/v1/credentials", true},
      {"http://[fd00:ec2::23]/v1", true},
      {"https://creds.example.com/v1", true},
      {"http://creds.example.com/v1", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://127.0.0.256/", false},
      {"http://127.0.0.1:port/", false},
      {"ftp://127.0.0.1/", false},
      {"127.0.0.1/creds", false},
      {"http:///creds", false},
      {"http://127.0.0.1/a b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(IsAllowedContainerUri(c.uri), c.allowed);
  }
}

TEST_F(ChainTest, ContainerTokenIsNeverSentToAnArbitraryHost) {
  env_.Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://creds.example.com/v1");
  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "secret-token");
  // Without this the chain would go on to instance metadata, and the check for no requests at all
  // would fail. The value is accepted in upper case here and in lower case elsewhere.
  env_.Set("AWS_EC2_METADATA_DISABLED", "TRUE");
  auto credentials = Run();
  ASSERT_FALSE(credentials);
  // A refused URI doesn't get an error of its own; the chain ends with its general message.
  EXPECT_EQ(credentials.error().message,
            "Couldn't find AWS credentials in environment, credentials file, or IAM role.");
  EXPECT_TRUE(transport_.requests.empty());
}

// Three steps that build on each other: the PUT fetches a token, the first GET returns the role's
// name, and the second GET appends that name to the path to fetch the credentials.
TEST_F(ChainTest, InstanceMetadataAsksForASessionTokenFirst) {
  transport_.replies["PUT http://127.0.0.1:1/latest/api/token"] = Reply(200, "TOKEN");
  transport_.replies["GET http://127.0.0.1:1/latest/meta-data/iam/security-credentials/"] =
      Reply(200, "role");
  transport_.replies["GET http://127.0.0.1:1/latest/meta-data/iam/security-credentials/role"] =
      Reply(200, kDocument);
  EXPECT_EQ(Run()->access_key_id, "ROLEKEY");
  EXPECT_THAT(transport_.Seen(),
              ElementsAre("PUT http://127.0.0.1:1/latest/api/token",
                          "GET http://127.0.0.1:1/latest/meta-data/iam/security-credentials/",
                          "GET http://127.0.0.1:1/latest/meta-data/iam/security-credentials/role"));
  // The lifetime asked for the token, in seconds: 21600 is six hours. Both later requests have to
  // carry the token itself.
  EXPECT_EQ(transport_.HeaderOf(0, "x-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(transport_.HeaderOf(1, "x-aws-ec2-metadata-token"), "TOKEN");
  EXPECT_EQ(transport_.HeaderOf(2, "x-aws-ec2-metadata-token"), "TOKEN");
  for (const auto& request : transport_.requests) EXPECT_EQ(request.timeout, 30s);
}

TEST_F(ChainTest, InstanceMetadataFallsBackToTokenlessUnlessForbidden) {
  transport_.replies["GET http://127.0.0.1:1/latest/meta-data/iam/security-credentials/"] =
      Reply(200, "role");
  // The document is used although the status is 404, just as the container's is with 500.
  transport_.replies["GET http://127.0.0.1:1/latest/meta-data/iam/security-credentials/role"] =
      Reply(404, kDocument);
  // No answer at all, then statuses of a service that knows no tokens.
  for (const int status : {0, 404, 405, 500}) {
    SCOPED_TRACE(status);
    if (status != 0)
      transport_.replies["PUT http://127.0.0.1:1/latest/api/token"] = Reply(status, "");
    // The record builds up over runs; clearing it lets the count of three and the header index
    // refer to this run alone.
    transport_.requests.clear();
    EXPECT_EQ(Run()->access_key_id, "ROLEKEY");
    ASSERT_EQ(transport_.requests.size(), 3u);
    EXPECT_EQ(transport_.HeaderOf(1, "x-aws-ec2-metadata-token"), "<none>");
  }
  // A 403 is a refusal, not a service without tokens: the chain stops after the PUT, although the
  // GET replies are still in the table.
  transport_.replies["PUT http://127.0.0.1:1/latest/api/token"] = Reply(403, "");
  transport_.requests.clear();
  EXPECT_FALSE(Run());
  EXPECT_EQ(transport_.requests.size(), 1u);
}

TEST_F(ChainTest, NothingAnywhereGivesTheFinalMessage) {
  // A key id without its secret makes no profile, so the file adds nothing and the chain runs to
  // its end.
  Write("credentials", "[default]\naws_access_key_id=ONLYKEY\n");
  auto credentials = Run();
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error().message,
            "Couldn't find AWS credentials in environment, credentials file, or IAM role.");
  // No replies are set, so both requests fail as refused connections. The failed PUT still leads
  // to the GET without a token, and that failure ends the search.
  EXPECT_THAT(transport_.Seen(),
              ElementsAre("PUT http://127.0.0.1:1/latest/api/token",
                          "GET http://127.0.0.1:1/latest/meta-data/iam/security-credentials/"));
}

}  // namespace
}  // namespace bucketcull::s3
