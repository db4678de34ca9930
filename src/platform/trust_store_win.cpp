#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/trust_store_system.h"
#include "platform/trust_store_win.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {
namespace {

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

// The usable certificates of the store `name`, in store order. Windows
// answers for each certificate's usage itself, the store's own setting
// included.
StoreContent ReadStore(std::string_view store_name) {
  StoreContent content;
  content.check_usage = false;
  const std::wstring name = Wide(store_name);
  const HCERTSTORE store = ::CertOpenStore(
      CERT_STORE_PROV_SYSTEM_W, 0, 0,
      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
      name.c_str());
  if (store == nullptr) {
    content.unreadable = TrustStoreFailure{TrustStoreFailure::Kind::kStoreUnreadable,
                                           std::string(store_name),
                                           static_cast<int>(::GetLastError())};
    return content;
  }
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (!(cert->dwCertEncodingType & X509_ASN_ENCODING) || !UsableForServerAuth(cert)) continue;
    content.blocks.push_back(StoreContent::Block{
        "CERTIFICATE",
        std::string(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded)});
  }
  ::CertCloseStore(store, 0);
  return content;
}

}  // namespace

std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificatesFromStore(
    std::string_view store_name) {
  return RootCertificatesFrom(ReadStore(store_name));
}

// Windows keeps its trusted roots in the certificate store: SSL_CERT_FILE and
// SSL_CERT_DIR are OpenSSL's conventions and are not read here.
StoreContent ReadSystemStore(const Environment&) { return ReadStore("ROOT"); }

}  // namespace bucketcull::platform
