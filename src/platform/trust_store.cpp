/*
 * Turns the raw blocks of a certificate store into one PEM bundle of usable roots, decoding no
 * more than is asked for. The loaders hand a StoreContent to RootCertificatesFrom, which moves it
 * into a State and decodes up to the first certificate kept; that alone settles success or
 * failure. Pem() later runs the same loop to the end. Both advance one cursor in the State, so
 * decoding resumes where it stopped. Pem() changes that state without a lock, so threads sharing
 * an object must take turns.
 */
#include "platform/trust_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "platform/trust_store_system.h"

namespace bucketcull::platform {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

bool UsableForServerAuth(X509* cert) {
  const uint32_t usage = X509_get_extended_key_usage(cert);
  // UINT32_MAX: no extended key usage extension, so no restriction.
  return usage == UINT32_MAX || (usage & XKU_SSL_SERVER) != 0;
}

}  // namespace

// The store's certificate blocks and what has been decoded of them so far.
struct RootCertificates::State {
  // Decodes blocks until one more certificate is kept; false when none is
  // left to decode.
  bool KeepNext() {
    while (next < content.blocks.size()) {
      // The cursor moves before the verdict, so a rejected block is passed for good.
      if (Keep(content.blocks[next++])) return true;
    }
    return false;
  }

  bool Keep(const StoreContent::Block& block) {
    const auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
    const long len = static_cast<long>(block.der.size());
    std::unique_ptr<X509, X509Free> cert;
    if (block.type == "CERTIFICATE" || block.type == "X509 CERTIFICATE") {
      cert.reset(d2i_X509(nullptr, &p, len));
    } else if (block.type == "TRUSTED CERTIFICATE") {
      // This label's data carries OpenSSL's trust settings after the certificate. i2d_X509 below
      // leaves them out, so a trusted and a plain copy of one certificate count as duplicates.
      cert.reset(d2i_X509_AUX(nullptr, &p, len));
    } else {
      return false;
    }
    if (!cert || (content.check_usage && !UsableForServerAuth(cert.get()))) {
      // OpenSSL's error queue belongs to the thread: an entry left here could be mistaken for the
      // failure of a later call.
      ERR_clear_error();
      return false;
    }
    unsigned char* der = nullptr;
    const int der_len = i2d_X509(cert.get(), &der);
    if (der_len <= 0) {
      ERR_clear_error();
      return false;
    }
    const bool fresh = kept_der.emplace(reinterpret_cast<char*>(der), der_len).second;
    OPENSSL_free(der);
    if (!fresh) return false;

    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
      ERR_clear_error();
      return false;
    }
    char* text = nullptr;
    // `text` points into the BIO's own memory, so it is copied before `out` goes.
    const long text_len = BIO_get_mem_data(out.get(), &text);
    pem.append(text, static_cast<std::size_t>(text_len));
    return true;
  }

  StoreContent content;
  std::size_t next = 0;            // the first block not decoded yet
  std::set<std::string> kept_der;  // DER forms of the certificates in `pem`
  std::string pem;
};

std::vector<StoreContent::Block> PemBlocks(std::string_view pem) {
  std::vector<StoreContent::Block> blocks;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return blocks;
  for (;;) {
    const auto before = BIO_pending(bio.get());
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1) {
      blocks.push_back(StoreContent::Block{
          name, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len))});
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
      continue;
    }
    // A malformed block is stepped over only if the read consumed something: with 900 bytes
    // pending before and 400 after, the loop goes on; with 900 still pending it stops, or it would
    // spin forever.
    const bool at_end = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (at_end || BIO_pending(bio.get()) >= before) break;
  }
  return blocks;
}

RootCertificates::RootCertificates(std::unique_ptr<State> state) : state_(std::move(state)) {}
RootCertificates::RootCertificates(RootCertificates&&) noexcept = default;
RootCertificates& RootCertificates::operator=(RootCertificates&&) noexcept = default;
// Defaulted here, where State is complete, because unique_ptr must be able to delete it.
RootCertificates::~RootCertificates() = default;

const std::string& RootCertificates::Pem() {
  while (state_->KeepNext()) {
  }
  // Frees the encoded blocks; with the cursor back at 0, a repeated call finds nothing to decode
  // and returns the same text.
  state_->content.blocks = {};
  state_->next = 0;
  return state_->pem;
}

std::expected<RootCertificates, TrustStoreFailure> RootCertificatesFrom(StoreContent content) {
  auto state = std::make_unique<RootCertificates::State>();
  state->content = std::move(content);
  // Whether the store holds a usable certificate is known at the first one
  // kept; the rest are decoded only when a TLS connection needs them.
  if (state->KeepNext()) return RootCertificates(std::move(state));
  // A read failure takes precedence over "empty", since it may be why nothing was found.
  if (state->content.unreadable) return std::unexpected(std::move(*state->content.unreadable));
  std::string tried;
  // Joins the places as "/a, /b"; no places give an empty location.
  for (const std::string& location : state->content.tried) {
    tried += tried.empty() ? location : ", " + location;
  }
  return std::unexpected(TrustStoreFailure{TrustStoreFailure::Kind::kEmpty, tried, 0});
}

std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificates(const Environment& env) {
  return RootCertificatesFrom(ReadSystemStore(env));
}

std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificatesFromFile(
    const std::string& path) {
  auto text = ReadFile(path, kMaxCertificateFileSize);
  if (!text) {
    return std::unexpected(
        TrustStoreFailure{TrustStoreFailure::Kind::kFileUnreadable, path, text.error()});
  }
  StoreContent content;
  content.blocks = PemBlocks(*text);
  content.tried = {path};
  return RootCertificatesFrom(std::move(content));
}

}  // namespace bucketcull::platform
