// What only Windows has: the certificate store, wide command lines and
// environment, the known profile folder, and the console.
#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/status_line.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/trust_store_win.h"
#include "platform/wide_win.h"
#include "test_certificates.h"
#include "test_doubles.h"

namespace bucketcull::platform {
namespace {

// A system store of the current user that exists only for one test.
class TestStore : public testing::Test {
 protected:
  TestStore()
      : name_("bucketcull-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name()) {
    store_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                             Wide(name_).c_str());
  }
  ~TestStore() override {
    ::CertCloseStore(store_, 0);
    ::CertUnregisterSystemStore(Wide(name_).c_str(), CERT_SYSTEM_STORE_CURRENT_USER);
  }

  // Adds a certificate; `store_usage`, when given, is the usage the store
  // sets on it (an empty list: good for nothing).
  void Add(const char* common_name, const char* extension_usage,
           const std::vector<const char*>* store_usage = nullptr) {
    const std::string pem = MakeCertPem(common_name, extension_usage);
    DWORD size = 0;
    ASSERT_TRUE(::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                       nullptr, nullptr));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(),
                                       &size, nullptr, nullptr));
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                                   CERT_STORE_ADD_ALWAYS, &added));
    if (store_usage != nullptr) {
      CERT_ENHKEY_USAGE usage{static_cast<DWORD>(store_usage->size()),
                              const_cast<LPSTR*>(store_usage->data())};
      ASSERT_TRUE(::CertSetEnhancedKeyUsage(added, &usage));
    }
    ::CertFreeCertificateContext(added);
    // Written out now, for the loader's own handle on the store to see.
    ASSERT_TRUE(::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr));
  }

  std::string name_;
  HCERTSTORE store_ = nullptr;
};

TEST_F(TestStore, KeepsTheRootsThatMayVouchForAServer) {
  ASSERT_NE(store_, nullptr);
  const std::vector<const char*> client_only{szOID_PKIX_KP_CLIENT_AUTH};
  const std::vector<const char*> nothing;
  Add("no-usage", "");
  Add("server", "serverAuth,clientAuth");
  Add("client-only", "clientAuth");
  Add("client-only-by-the-store", "", &client_only);
  Add("good-for-nothing-by-the-store", "", &nothing);

  auto roots = LoadRootCertificatesFromStore(name_);
  ASSERT_TRUE(roots) << roots.error().location;
  std::vector<std::string> names = CommonNames(roots->Pem());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"no-usage", "server"}));
}

TEST_F(TestStore, NothingUsableOrAStoreThatCannotBeOpened) {
  ASSERT_NE(store_, nullptr);
  Add("client-only", "clientAuth");
  auto none = LoadRootCertificatesFromStore(name_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, TrustStoreFailure::Kind::kEmpty);

  // A name longer than the registry allows for a key: the store cannot be
  // opened at all.
  const std::string unopenable(300, 'x');
  auto failed = LoadRootCertificatesFromStore(unopenable);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, TrustStoreFailure::Kind::kStoreUnreadable);
  EXPECT_EQ(failed.error().location, unopenable);
  EXPECT_NE(failed.error().os_code, 0);
}

// Each argument must reach the child exactly, whatever the C runtime's
// quoting rules make of quotes, backslashes and spaces.
TEST(ProcessTest, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> awkward = {
      "plain",
      "two words",
      "",
      "\"",
      "\"\"",
      "say \"hi\"",
      "a\\b",
      "a\\\\b c",
      "trailing\\",
      "trailing space\\ ",
      "ends in backslashes \\\\",
      "\\\"",
      "\\\\\"quoted\\\\\"",
      "tab\there",
      "new\nline",
      "%PATH% ^ & | < > ( ) ;",
      "$HOME *.txt ~",
      "\xC3\xBCn\xC3\xAF\xC2\xA9\xC3\xB8" "d\xC3\xA9 \xF0\x9F\x98\x80",
      "\xED\xA0\x80 unpaired",
  };
  std::vector<std::string> argv = {TEST_CHILD, "echo-args"};
  argv.insert(argv.end(), awkward.begin(), awkward.end());
  auto output = RunProcess(argv);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->exit_status, 0);
  std::vector<std::string> received;
  std::string_view rest = output->stdout_text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    received.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  ASSERT_EQ(received.size(), awkward.size());
  for (std::size_t i = 0; i < awkward.size(); ++i) {
    EXPECT_EQ(received[i], awkward[i]) << "argument " << i;
  }
}

TEST(ProcessTest, CapturesBothStreamsAndTheStatus) {
  // More than a pipe holds on each stream, so reading only one would stall.
  auto output = RunProcess({TEST_CHILD, "flood", "200000"});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->exit_status, 3);
  EXPECT_EQ(output->stdout_text, std::string(200000, 'o'));
  EXPECT_EQ(output->stderr_text, std::string(200000, 'e'));

  auto missing = RunProcess({"C:\\nonexistent\\bucketcull-helper.exe"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("could not start the process: "));
  EXPECT_TRUE(missing.error().message.ends_with(" (os error 3)") ||
              missing.error().message.ends_with(" (os error 2)"))
      << missing.error().message;
}

// The command line holds UTF-16, which need not be well formed; an
// unpaired surrogate must reach the parser as invalid text.
TEST(ProgramTest, AnUnpairedSurrogateInAnArgumentIsAUsageError) {
  auto output = RunProcess({BUCKETCULL_EXE, "--endpoint", "http://127.0.0.1:9", "-b",
                            "\xED\xB0\x80"});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->exit_status, 2);
  EXPECT_EQ(output->stdout_text, "");
  EXPECT_EQ(output->stderr_text,
            "error: Invalid UTF-8 was detected in one or more arguments\n\n"
            "Usage: bucketcull.exe [OPTIONS] --bucket <BUCKET>\n\n"
            "For more information try '--help'\n");
}

TEST(EnvironmentTest, EmptyIsNotUnsetAndValuesAreUnicode) {
  const Environment& env = ProcessEnvironment();
  ::SetEnvironmentVariableW(L"BUCKETCULL_TEST_VALUE", L"");
  EXPECT_EQ(env.Get("BUCKETCULL_TEST_VALUE"), "");
  ::SetEnvironmentVariableW(L"BUCKETCULL_TEST_VALUE", L"j\u00f6e \U0001F600");
  EXPECT_EQ(env.Get("BUCKETCULL_TEST_VALUE"), "j\xC3\xB6" "e \xF0\x9F\x98\x80");
  ::SetEnvironmentVariableW(L"BUCKETCULL_TEST_VALUE", nullptr);
  EXPECT_EQ(env.Get("BUCKETCULL_TEST_VALUE"), std::nullopt);
}

TEST(ProfileFolderTest, IsTheKnownFolderWhateverTheEnvironmentSays) {
  MapEnvironment env({{"HOME", "C:\\elsewhere"}, {"USERPROFILE", "C:\\elsewhere"}});
  const auto folder = ProfileFolder(env);
  ASSERT_TRUE(folder);
  EXPECT_NE(*folder, "C:\\elsewhere");
  const DWORD attributes = ::GetFileAttributesW(Wide(*folder).c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Standard error as the test sets it, restored at the end.
class StandardErrorHandle {
 public:
  StandardErrorHandle() : saved_(::GetStdHandle(STD_ERROR_HANDLE)) {}
  ~StandardErrorHandle() { ::SetStdHandle(STD_ERROR_HANDLE, saved_); }
  void Set(HANDLE handle) { ::SetStdHandle(STD_ERROR_HANDLE, handle); }

 private:
  HANDLE saved_;
};

HANDLE OpenConsoleOutput() {
  return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// The characters of one row of the console's screen, trailing spaces cut.
std::wstring Row(HANDLE console, SHORT y, SHORT width) {
  std::wstring row(static_cast<std::size_t>(width), L' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(width), COORD{0, y}, &read);
  row.resize(read);
  row.erase(row.find_last_not_of(L' ') + 1);
  return row;
}

// The decision looks at the handle alone: a pipe is no console, a console
// is one whatever TERM says. Then the status line on that console, read
// back from its screen: a line written through the guard stands alone on its
// row, and the end leaves the status's row empty.
TEST(ConsoleTest, APipeIsNoConsoleAndAConsoleShowsNoStatusLeftBehind) {
  MapEnvironment dumb;
  dumb.Set("TERM", "dumb");
  StandardErrorHandle standard_error;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  standard_error.Set(write_end);
  EXPECT_FALSE(IsInteractiveConsole(StandardStream::kError, dumb));
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);

  HANDLE console = OpenConsoleOutput();
  if (console == INVALID_HANDLE_VALUE && ::AllocConsole()) console = OpenConsoleOutput();
  if (console == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this process can have no console";
  standard_error.Set(console);
  EXPECT_TRUE(IsInteractiveConsole(StandardStream::kError, dumb));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info));
  const auto columns = ConsoleColumns(StandardStream::kError);
  ASSERT_TRUE(columns);
  // Two rows free at the bottom, so that nothing scrolls.
  const SHORT top = std::min<SHORT>(info.dwCursorPosition.Y, info.dwSize.Y - 3);
  ASSERT_TRUE(::SetConsoleCursorPosition(console, COORD{0, top}));

  FixedClock clock(std::chrono::system_clock::time_point{});
  {
    StatusLine status(&StandardErrorSink(), clock, columns);
    GuardedSink guarded(status, StandardErrorSink());
    clock.Set(clock.Now() + std::chrono::seconds(2));
    ASSERT_TRUE(status.Due());
    status.Show("Listed 1000 objects, 7 matched (7 B), 0:02");
    EXPECT_EQ(Row(console, top, info.dwSize.X), L"Listed 1000 objects, 7 matched (7 B), 0:02");
    ASSERT_TRUE(guarded.WriteAll("Matched: a\n"));
    EXPECT_EQ(Row(console, top, info.dwSize.X), L"Matched: a");
    EXPECT_EQ(Row(console, top + 1, info.dwSize.X), L"Listed 1000 objects, 7 matched (7 B), 0:02");
    status.End();
  }
  EXPECT_EQ(Row(console, top + 1, info.dwSize.X), L"");
  ::CloseHandle(console);
}

}  // namespace
}  // namespace bucketcull::platform
