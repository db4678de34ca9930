// The chain's extra fields hold the time limit of the engine's fetches.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/chain_verifier.h"
#include "platform/system.h"
#include "platform/wide_win.h"

namespace bucketcull::platform {
namespace {

// Windows' own default for one fetch of the chain engine: an intermediate
// named by a certificate, or a root (and the list of roots Windows trusts)
// through the automatic root update.
constexpr DWORD kFetchTimeoutMs = 15'000;

struct StoreClose {
  void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
struct CertificateFree {
  void operator()(const CERT_CONTEXT* cert) const { ::CertFreeCertificateContext(cert); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// What the user can do about a root that Windows does not trust.
constexpr char kRootRemedy[] =
    "; if you trust the root, add it for this user: "
    "certutil -user -addstore Root <the root's .cer file>";

// A name as Windows writes it: "CN=Example Root, O=Example".
std::string NameText(CERT_NAME_BLOB* name) {
  constexpr DWORD kFormat = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  const DWORD size = ::CertNameToStrW(X509_ASN_ENCODING, name, kFormat, nullptr, 0);
  if (size <= 1) return "";
  std::wstring text(size, L'\0');
  ::CertNameToStrW(X509_ASN_ENCODING, name, kFormat, text.data(), size);
  text.resize(size - 1);
  return Narrow(text);
}

// Where the chain the engine built ends: a root, or the certificate whose
// issuer the engine could not find, and that issuer.
std::string ChainEnd(const CERT_CHAIN_CONTEXT* chain) {
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return "";
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  CERT_INFO* last = simple->rgpElement[simple->cElement - 1]->pCertContext->pCertInfo;
  return " (the chain ends with \"" + NameText(&last->Subject) + "\", issued by \"" +
         NameText(&last->Issuer) + "\")";
}

// The chain's trust status as a reason. A certificate's own faults come
// first: an expired one is refused whatever root vouches for it.
std::string TrustStatusReason(const CERT_CHAIN_CONTEXT* chain) {
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  struct Fault {
    DWORD bit;
    const char* reason;
  };
  static constexpr Fault kFaults[] = {
      {CERT_TRUST_IS_NOT_TIME_VALID, "a certificate of the chain has expired or is not yet valid"},
      {CERT_TRUST_IS_REVOKED, "a certificate of the chain is revoked"},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature in the chain is not valid"},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "the chain is not valid for server authentication"},
      {CERT_TRUST_IS_EXPLICIT_DISTRUST, "Windows distrusts a certificate of the chain"},
  };
  for (const Fault& fault : kFaults) {
    if (status & fault.bit) return fault.reason;
  }
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
    return "Windows trusts no root of the certificate chain" + ChainEnd(chain) + kRootRemedy;
  }
  return "Windows does not trust the chain (trust status " + Hex(status) + ")";
}

// The SSL policy's error as a reason.
std::string PolicyReason(DWORD error, std::string_view host) {
  switch (static_cast<HRESULT>(error)) {
    case CERT_E_CN_NO_MATCH:
      return "the certificate is not valid for the name " + std::string(host) +
             " (CERT_E_CN_NO_MATCH)";
    case CERT_E_EXPIRED:
      return "a certificate of the chain has expired or is not yet valid (CERT_E_EXPIRED)";
    case CERT_E_UNTRUSTEDROOT:
      return std::string("Windows trusts no root of the certificate chain (CERT_E_UNTRUSTEDROOT)") +
             kRootRemedy;
    case CERT_E_WRONG_USAGE:
      return "the chain is not valid for server authentication (CERT_E_WRONG_USAGE)";
    default:
      return "Windows' TLS server policy refuses the chain (error " + Hex(error) + ")";
  }
}

std::string SystemFailure(const char* what) {
  return std::string(what) + ": " + SystemErrorText(static_cast<int>(::GetLastError()));
}

class WindowsChainVerifier : public ChainVerifier {
 public:
  std::expected<void, std::string> Verify(std::span<const std::string> chain,
                                           std::string_view host) const override {
    if (chain.empty()) return std::unexpected("the server sent no certificate");
    constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> leaf(::CertCreateCertificateContext(
        kEncoding, reinterpret_cast<const BYTE*>(chain[0].data()),
        static_cast<DWORD>(chain[0].size())));
    if (!leaf) return std::unexpected(SystemFailure("Windows cannot read the certificate"));
    // The rest of what the server sent, for the engine to build the chain
    // from: intermediates, and perhaps a root that the engine ignores unless
    // Windows trusts it.
    const std::unique_ptr<void, StoreClose> sent(
        ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!sent) return std::unexpected(SystemFailure("Windows cannot open a memory store"));
    for (std::size_t i = 1; i < chain.size(); ++i) {
      // One that cannot be read is left out; the chain then lacks it.
      ::CertAddEncodedCertificateToStore(sent.get(), kEncoding,
                                         reinterpret_cast<const BYTE*>(chain[i].data()),
                                         static_cast<DWORD>(chain[i].size()),
                                         CERT_STORE_ADD_USE_EXISTING, nullptr);
    }

    LPSTR server_auth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = server_auth;
    para.dwUrlRetrievalTimeout = kFetchTimeoutMs;
    // The default engine of the current user; no revocation flags.
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!::CertGetCertificateChain(nullptr, leaf.get(), nullptr, sent.get(), &para, 0, nullptr,
                                   &built)) {
      return std::unexpected(SystemFailure("Windows cannot build the certificate chain"));
    }
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> context(built);
    // The SSL policy alone passes a chain that reaches no trusted root (wine
    // does): the chain's own status must be clean first.
    if (context->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
      return std::unexpected(TrustStatusReason(context.get()));
    }

    std::wstring server_name = Wide(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = server_name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, context.get(), &policy,
                                            &status)) {
      return std::unexpected(SystemFailure("Windows cannot check its TLS server policy"));
    }
    if (status.dwError != 0) return std::unexpected(PolicyReason(status.dwError, host));
    return {};
  }
};

}  // namespace

const ChainVerifier* SystemChainVerifier() {
  static const WindowsChainVerifier verifier;
  return &verifier;
}

}  // namespace bucketcull::platform
