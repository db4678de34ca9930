/*
 * Tests the Linux platform layer against real files, child processes and the C library's
 * allocator: loading root certificates, running a program, finding the home folder and tuning
 * malloc. Settings are passed in through a MapEnvironment, so the process's own environment stays
 * unchanged.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/environment.h"
#include "platform/passwd_linux.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/trust_store.h"
#include "test_certificates.h"

namespace bucketcull::platform {
namespace {

class TrustStore : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("trust_store_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by a run that ended before TearDown would otherwise be loaded as extra
    // certificates.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "hashed");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(TrustStore, KeepsServerAuthRootsFromFileAndHashedDirectory) {
  const std::string none = MakeCertPem("no-eku", "");
  const std::string server = MakeCertPem("server", "serverAuth,clientAuth");
  const std::string client = MakeCertPem("client-only", "clientAuth");
  const std::string broken = "-----BEGIN CERTIFICATE-----\nMIIBroken\n-----END CERTIFICATE-----\n";
  // One broken certificate must not stop the loader from reaching those after it, and the second
  // copy of the first one must not appear twice in the result.
  const std::string file =
      Write("bundle.pem", "junk before\n" + none + broken + client + server + none);
  // Of these three names only the first, a hash with a plain number after the dot, is picked up.
  Write("hashed/0a1b2c3d.0", MakeCertPem("from-dir", ""));
  Write("hashed/0a1b2c3d.r0", MakeCertPem("crl-named", ""));
  Write("hashed/bundle.crt", MakeCertPem("not-hashed", ""));

  MapEnvironment env(
      {{"SSL_CERT_FILE", file}, {"SSL_CERT_DIR", "/nonexistent:" + (dir_ / "hashed").string()}});
  auto pem = LoadRootCertificates(env);
  ASSERT_TRUE(pem) << pem.error().location;
  // Order matters: certificates from the file come first, then those from the directory list,
  // whose nonexistent entry is passed over.
  EXPECT_EQ(CommonNames(pem->Pem()), (std::vector<std::string>{"no-eku", "server", "from-dir"}));
}

TEST_F(TrustStore, NothingUsableOrNothingReadable) {
  const std::string client_only = Write("client.pem", MakeCertPem("client-only", "clientAuth"));
  MapEnvironment empty({{"SSL_CERT_FILE", client_only}, {"SSL_CERT_DIR", "/nonexistent"}});
  auto none = LoadRootCertificates(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, TrustStoreFailure::Kind::kEmpty);

  // A directory where the bundle file should be cannot be read.
  MapEnvironment unreadable({{"SSL_CERT_FILE", dir_.string()}, {"SSL_CERT_DIR", ""}});
  // Linux lets a directory be opened for reading but fails the read itself with EISDIR, the code
  // expected below.
  auto failed = LoadRootCertificates(unreadable);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, TrustStoreFailure::Kind::kFileUnreadable);
  EXPECT_EQ(failed.error().location, dir_.string());
  EXPECT_EQ(failed.error().os_code, EISDIR);
}

// The words after the script become its $0 and $1, so the last one must arrive with its quotes and
// $HOME untouched. Exit status 3 is still a successful run; only a program that cannot be started
// gives an error.
TEST(ProcessTest, CapturesBothStreamsAndTheStatus) {
  // More than a pipe holds on each stream, so reading only one would stall.
  auto output = RunProcess(
      {"sh", "-c", "head -c 200000 /dev/zero | tr '\\0' e >&2; printf 'out %s' \"$1\"; exit 3",
       "sh", "arg with 'quotes' and $HOME"});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_status, 3);
  EXPECT_EQ(output->stdout_text, "out arg with 'quotes' and $HOME");
  EXPECT_EQ(output->stderr_text, std::string(200000, 'e'));

  auto missing = RunProcess({"/nonexistent/bucketcull-helper"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "could not start the process: No such file or directory (os error 2)");
}

// A line counts only with exactly seven fields, so for 1000 the lines with four and eight are
// skipped and ec2-user wins over the later again. An empty home field gives no result.
TEST(ProfileFolderTest, HomeInPasswdTakesTheFirstWellFormedLineOfTheUid) {
  const std::string_view passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "short:x:1000:1000\n"                       // too few fields
      "long:x:1000:1000::/long:/bin/sh:extra\n"   // too many
      "ec2-user:x:1000:1000:EC2 Default User:/home/ec2-user:/bin/bash\n"
      "again:x:1000:1000::/home/again:/bin/sh\n"
      "nohome:x:1001:1001:::/bin/sh\n"
      "last:x:10:10::/home/last:/bin/sh";          // no final newline
  const struct {
    unsigned uid;
    std::optional<std::string> home;
  } cases[] = {
      {0, "/root"}, {1000, "/home/ec2-user"}, {10, "/home/last"},
      {100, std::nullopt},  // "1000" and "10" are not "100"
      {1001, std::nullopt}, {4242, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HomeInPasswd(passwd, c.uid), c.home) << c.uid;
}

TEST(ProfileFolderTest, HomeFirstThenThePasswordDatabase) {
  MapEnvironment env;
  env.Set("HOME", "/home/x");
  EXPECT_EQ(ProfileFolder(env), "/home/x");
  // An empty HOME counts as unset. What the database then gives depends on the account running the
  // test, so only its presence is checked.
  env.Set("HOME", "");
  const auto from_passwd = ProfileFolder(env);
  ASSERT_TRUE(from_passwd);
  EXPECT_FALSE(from_passwd->empty());
}

// A page-sized response block must come from the heap once the tuning is in
// place, not from a mapping of its own that is unmapped again on free.
TEST(KeepFreedMemoryForReuse, PageSizedBlocksComeFromTheHeap) {
  KeepFreedMemoryForReuse();
  const int mapped_before = mallinfo2().hblks;
  // At 4 MiB this is above glibc's default mmap threshold of 128 KiB, so without the tuning it
  // would raise the count of mapped blocks by one.
  void* block = std::malloc(4 * 1024 * 1024);
  ASSERT_NE(block, nullptr);
  // Read before the free, which would take a mapped block out of the count again.
  const int mapped_during = mallinfo2().hblks;
  std::free(block);
  EXPECT_EQ(mapped_during, mapped_before);
}

}  // namespace
}  // namespace bucketcull::platform
