#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/debug_quote.h"
#include "platform/system_error.h"
#include "platform/trust_store.h"
#include "platform/trust_store_win.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {
namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

enum class Usage { kUnrestricted, kServerAuth, kOther };

// One source of a certificate's enhanced key usage: its extension, or the
// usage that the store has set on it. Absent means unrestricted; present but
// empty means good for nothing.
Usage EnhancedKeyUsage(PCCERT_CONTEXT cert, DWORD which) {
  DWORD size = 0;
  if (!::CertGetEnhancedKeyUsage(cert, which, nullptr, &size)) {
    return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND) ? Usage::kUnrestricted
                                                                     : Usage::kOther;
  }
  std::vector<unsigned char> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!::CertGetEnhancedKeyUsage(cert, which, usage, &size)) return Usage::kOther;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) {
      return Usage::kServerAuth;
    }
  }
  return Usage::kOther;
}

// Whether Windows lets the certificate vouch for a TLS server: its enhanced
// key usage, as the extension says and as the store may have narrowed it,
// is unrestricted or includes server authentication. The two sources are
// asked one by one: asked together, an empty answer means either
// "unrestricted" or "nothing", told apart only by the thread's last error.
bool UsableForServerAuth(PCCERT_CONTEXT cert) {
  return EnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG) != Usage::kOther &&
         EnhancedKeyUsage(cert, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG) != Usage::kOther;
}

}  // namespace

// The usable certificates of the store in store order, as DER, and what has
// been decoded of them so far.
struct RootCertificates::State {
  // Decodes certificates until one more is kept; false when none is left.
  bool KeepNext() {
    while (next < der.size()) {
      if (Keep(der[next++])) return true;
    }
    return false;
  }

  bool Keep(const std::string& block) {
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(block.size())));
    if (!cert) {
      ERR_clear_error();
      return false;
    }
    if (!kept_der.insert(block).second) return false;
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
      ERR_clear_error();
      return false;
    }
    char* text = nullptr;
    const long text_len = BIO_get_mem_data(out.get(), &text);
    pem.append(text, static_cast<std::size_t>(text_len));
    return true;
  }

  std::vector<std::string> der;
  std::size_t next = 0;
  std::set<std::string> kept_der;
  std::string pem;
};

RootCertificates::RootCertificates(std::unique_ptr<State> state) : state_(std::move(state)) {}
RootCertificates::RootCertificates(RootCertificates&&) noexcept = default;
RootCertificates& RootCertificates::operator=(RootCertificates&&) noexcept = default;
RootCertificates::~RootCertificates() = default;

const std::string& RootCertificates::Pem() {
  while (state_->KeepNext()) {
  }
  state_->der = {};
  state_->next = 0;
  return state_->pem;
}

std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificatesFromStore(
    std::string_view store_name) {
  const std::wstring name = Wide(store_name);
  const HCERTSTORE store = ::CertOpenStore(
      CERT_STORE_PROV_SYSTEM_W, 0, 0,
      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
      name.c_str());
  if (store == nullptr) {
    const int code = static_cast<int>(::GetLastError());
    return std::unexpected(TrustStoreFailure{
        TrustStoreFailure::Kind::kUnreadable,
        "SystemError { store: " + DebugQuote(store_name) +
            ", message: " + DebugQuote(SystemErrorText(code)) + " }"});
  }
  auto state = std::make_unique<RootCertificates::State>();
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (!(cert->dwCertEncodingType & X509_ASN_ENCODING) || !UsableForServerAuth(cert)) continue;
    state->der.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded),
                            cert->cbCertEncoded);
  }
  ::CertCloseStore(store, 0);

  // Whether the store holds a usable certificate is known at the first one
  // kept; the rest are decoded only when a TLS connection needs them.
  if (state->KeepNext()) return RootCertificates(std::move(state));
  return std::unexpected(TrustStoreFailure{TrustStoreFailure::Kind::kEmpty, ""});
}

// Windows keeps its trusted roots in the certificate store: SSL_CERT_FILE and
// SSL_CERT_DIR are OpenSSL's conventions and are not read here.
std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificates(const Environment&) {
  return LoadRootCertificatesFromStore("ROOT");
}

}  // namespace bucketcull::platform
