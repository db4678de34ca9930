#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/trust_store.h"
#include "s3/curl_transport.h"

namespace bucketcull {
namespace {

// Every failure here happens before anything is sent, so no server is needed.
TEST(CurlTransport, RejectsBadHeadersAndUrlsBeforeSending) {
  struct Case {
    const char* url;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* message;
  } cases[] = {
      {"http://127.0.0.1:1/b",
       {{"host", "h"}, {"bad name", "v"}},
       "error parsing header name: invalid HTTP header name"},
      {"http://127.0.0.1:1/b", {{"", "v"}}, "error parsing header name: invalid HTTP header name"},
      {"http://127.0.0.1:1/b",
       {{"x-a", "line\r\nx-injected: 1"}},
       "error parsing header value: failed to parse header value"},
      {"http://127.0.0.1:1/b",
       {{"x-a", "del\x7f"}},
       "error parsing header value: failed to parse header value"},
      {"http:///b", {}, "error building request: invalid authority"},
      {"http://user@127.0.0.1:1/b", {}, "error building request: invalid authority"},
      {"http://\xc3\xa9/b", {}, "error building request: invalid authority"},
      {"http://h st/b", {}, "error building request: invalid authority"},
      {"http://[::1/b", {}, "error building request: Bad IPv6 address"},
      {"http://h:99999/b",
       {},
       "error building request: Port number was not a decimal number between 0 and 65535"},
  };
  s3::CurlTransport transport(std::nullopt);
  for (const auto& c : cases) {
    s3::HttpRequest request{"GET", c.url, c.headers, "", {}};
    auto response = transport.Send(request);
    ASSERT_FALSE(response) << c.message;
    EXPECT_EQ(response.error().message, c.message);
  }
}

TEST(CurlTransport, PlainHttpOnlyTransportRefusesHttps) {
  s3::CurlTransport transport(std::nullopt);
  auto response = transport.Send(s3::HttpRequest{"GET", "https://127.0.0.1:1/", {}, "", {}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "error building request: this client speaks plain HTTP only");
}

// A self-signed certificate with the given extended key usage ("" for none).
std::string MakeCertPem(const char* common_name, const char* extended_key_usage) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  if (*extended_key_usage) {
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, extended_key_usage);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, len);
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

class TrustStore : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("trust_store_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "hashed");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Subject common names of the kept certificates, in bundle order.
  static std::vector<std::string> Names(const std::string& pem) {
    std::vector<std::string> names;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      char buf[256];
      X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
      names.emplace_back(buf);
      X509_free(cert);
    }
    BIO_free(bio);
    return names;
  }

  std::filesystem::path dir_;
};

TEST_F(TrustStore, KeepsServerAuthRootsFromFileAndHashedDirectory) {
  const std::string none = MakeCertPem("no-eku", "");
  const std::string server = MakeCertPem("server", "serverAuth,clientAuth");
  const std::string client = MakeCertPem("client-only", "clientAuth");
  const std::string broken = "-----BEGIN CERTIFICATE-----\nMIIBroken\n-----END CERTIFICATE-----\n";
  const std::string file =
      Write("bundle.pem", "junk before\n" + none + broken + client + server + none);
  Write("hashed/0a1b2c3d.0", MakeCertPem("from-dir", ""));
  Write("hashed/0a1b2c3d.r0", MakeCertPem("crl-named", ""));
  Write("hashed/bundle.crt", MakeCertPem("not-hashed", ""));

  MapEnvironment env(
      {{"SSL_CERT_FILE", file}, {"SSL_CERT_DIR", "/nonexistent:" + (dir_ / "hashed").string()}});
  auto pem = platform::LoadRootCertificates(env);
  ASSERT_TRUE(pem) << pem.error().detail;
  EXPECT_EQ(Names(pem->Pem()), (std::vector<std::string>{"no-eku", "server", "from-dir"}));
}

TEST_F(TrustStore, NothingUsableOrNothingReadable) {
  const std::string client_only = Write("client.pem", MakeCertPem("client-only", "clientAuth"));
  MapEnvironment empty({{"SSL_CERT_FILE", client_only}, {"SSL_CERT_DIR", "/nonexistent"}});
  auto none = platform::LoadRootCertificates(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, platform::TrustStoreFailure::Kind::kEmpty);

  // A directory where the bundle file should be cannot be read.
  MapEnvironment unreadable({{"SSL_CERT_FILE", dir_.string()}, {"SSL_CERT_DIR", ""}});
  auto failed = platform::LoadRootCertificates(unreadable);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, platform::TrustStoreFailure::Kind::kUnreadable);
  EXPECT_EQ(failed.error().detail, "SystemError { path: \"" + dir_.string() +
                                       "\", message: \"Is a directory (os error 21)\" }");
}

}  // namespace
}  // namespace bucketcull
