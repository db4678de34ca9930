// Which of OpenSSL's verdicts on a server's chain the system's verifier may
// overturn: only "no trusted root", never an expired certificate, a bad
// signature or a wrong usage.
#include "s3/system_trust.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bucketcull::s3 {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
struct StoreContextFree {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};

struct TestCert {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
};

struct Usage {
  bool ca = false;
  const char* extended_key_usage = "serverAuth";
  long valid_from_now = -60;  // notBefore, seconds from now
  long valid_until_now = 3600;  // notAfter
  bool sign_with_stranger_key = false;
};

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `name`, issued by `issuer` (self-signed without one).
TestCert Issue(const char* name, const TestCert* issuer, Usage usage = {}) {
  static long serial = 1;
  TestCert out{std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), KeyFree()),
               std::shared_ptr<X509>(X509_new(), CertFree())};
  X509* cert = out.cert.get();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), usage.valid_from_now);
  X509_gmtime_adj(X509_getm_notAfter(cert), usage.valid_until_now);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509* issuer_cert = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  X509_set_pubkey(cert, out.key.get());
  if (usage.ca) {
    AddExtension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign");
  } else {
    AddExtension(cert, issuer_cert, NID_subject_alt_name, "DNS:localhost");
    AddExtension(cert, issuer_cert, NID_ext_key_usage, usage.extended_key_usage);
  }
  EVP_PKEY* signer = issuer ? issuer->key.get() : out.key.get();
  std::shared_ptr<EVP_PKEY> stranger;
  if (usage.sign_with_stranger_key) {
    stranger.reset(EVP_EC_gen("P-256"), KeyFree());
    signer = stranger.get();
  }
  X509_sign(cert, signer, EVP_sha256());
  return out;
}

std::string Der(const TestCert& cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.cert.get(), &der);
  std::string out(reinterpret_cast<char*>(der), length);
  OPENSSL_free(der);
  return out;
}

class FakeVerifier : public platform::ChainVerifier {
 public:
  std::expected<void, std::string> Verify(std::span<const std::string> chain,
                                          std::string_view host) const override {
    asked.push_back(std::vector<std::string>(chain.begin(), chain.end()));
    hosts.emplace_back(host);
    return verdict;
  }
  std::expected<void, std::string> verdict;
  mutable std::vector<std::vector<std::string>> asked;
  mutable std::vector<std::string> hosts;
};

struct Outcome {
  int result;
  int error;  // the store's error afterwards
};

// OpenSSL's check of `sent` (the server's own certificate first) against
// `roots`, for a TLS server, completed by `check`.
Outcome RunCheck(SystemTrustCheck& check, const std::vector<TestCert>& sent,
                 const std::vector<TestCert>& roots) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  for (const TestCert& root : roots) X509_STORE_add_cert(store.get(), root.cert.get());
  std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
  for (const TestCert& cert : sent) sk_X509_push(chain.get(), cert.cert.get());
  std::unique_ptr<X509_STORE_CTX, StoreContextFree> ctx(X509_STORE_CTX_new());
  X509_STORE_CTX_init(ctx.get(), store.get(), sent[0].cert.get(), chain.get());
  // As OpenSSL's TLS client sets it up.
  X509_STORE_CTX_set_default(ctx.get(), "ssl_server");
  const int result = SystemTrustCheck::Check(ctx.get(), &check);
  return Outcome{result, X509_STORE_CTX_get_error(ctx.get())};
}

TEST(SystemTrustCheck, OnlyAChainWithoutATrustedRootGoesToTheSystem) {
  const TestCert root = Issue("root", nullptr, {.ca = true});
  const TestCert intermediate = Issue("intermediate", &root, {.ca = true});
  const TestCert leaf = Issue("leaf", &intermediate);
  const TestCert other_root = Issue("other root", nullptr, {.ca = true});
  const TestCert self_signed = Issue("self-signed", nullptr);
  const TestCert expired = Issue("expired", &intermediate, {.valid_until_now = -30});
  const TestCert not_yet = Issue("not yet", &intermediate, {.valid_from_now = 3600, .valid_until_now = 7200});
  const TestCert client_only = Issue("client", &intermediate, {.extended_key_usage = "clientAuth"});
  const TestCert forged = Issue("forged", &intermediate, {.sign_with_stranger_key = true});

  struct Case {
    const char* name;
    std::vector<TestCert> sent;
    std::vector<TestCert> roots;
    int openssl_error;  // 0: OpenSSL accepts the chain itself
    bool system_asked;
  };
  const Case cases[] = {
      {"trusted root", {leaf, intermediate}, {root}, X509_V_OK, false},
      {"root unknown, intermediate sent", {leaf, intermediate}, {other_root},
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, true},
      {"root unknown, leaf alone", {leaf}, {other_root},
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, true},
      {"unknown root sent", {leaf, intermediate, root}, {other_root},
       X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, true},
      {"self-signed server certificate", {self_signed}, {other_root},
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, true},
      {"expired", {expired, intermediate}, {root}, X509_V_ERR_CERT_HAS_EXPIRED, false},
      {"not yet valid", {not_yet, intermediate}, {root}, X509_V_ERR_CERT_NOT_YET_VALID, false},
      {"for clients only", {client_only, intermediate}, {root}, X509_V_ERR_INVALID_PURPOSE,
       false},
      {"bad signature", {forged, intermediate}, {root}, X509_V_ERR_CERT_SIGNATURE_FAILURE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsNoTrustedRoot(c.openssl_error), c.system_asked);
    for (const bool system_accepts : {true, false}) {
      FakeVerifier verifier;
      if (!system_accepts) verifier.verdict = std::unexpected("Windows says no");
      SystemTrustCheck check(verifier);
      check.SetAddressedServer("localhost");
      const Outcome outcome = RunCheck(check, c.sent, c.roots);
      const bool accepted = c.openssl_error == X509_V_OK || (c.system_asked && system_accepts);
      EXPECT_EQ(outcome.result, accepted ? 1 : 0);
      // libcurl fails a connection whose store error is not X509_V_OK.
      EXPECT_EQ(outcome.error, accepted ? X509_V_OK : c.openssl_error);
      if (!c.system_asked) {
        EXPECT_TRUE(verifier.asked.empty());
        EXPECT_EQ(check.TakeRefusal(), std::nullopt);
        continue;
      }
      // Exactly the certificates sent, the server's own first.
      ASSERT_EQ(verifier.asked.size(), 1u);
      std::vector<std::string> sent_der;
      for (const TestCert& cert : c.sent) sent_der.push_back(Der(cert));
      EXPECT_EQ(verifier.asked[0], sent_der);
      EXPECT_EQ(verifier.hosts[0], "localhost");
      EXPECT_EQ(check.TakeRefusal(),
                system_accepts ? std::nullopt
                               : std::optional<std::string>(
                                     "SSL certificate problem: Windows says no"));
      EXPECT_EQ(check.TakeRefusal(), std::nullopt);  // taken
    }
  }
}

}  // namespace
}  // namespace bucketcull::s3
