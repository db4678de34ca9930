#include <dirent.h>
#include <errno.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/debug_quote.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/trust_store.h"

namespace bucketcull::platform {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

std::string SystemErrorDebug(std::string_view path, int code) {
  return "SystemError { path: " + DebugQuote(path) +
         ", message: " + DebugQuote(SystemErrorText(code)) + " }";
}

// OpenSSL looks certificates up in a hashed directory by name, "<8 hex
// digits>.<n>"; the CRLs beside them are "<hash>.r<n>", and other files in
// the directory (often the whole bundle once more) are never consulted.
bool IsHashedCertName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  for (std::size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

bool UsableForServerAuth(X509* cert) {
  const uint32_t usage = X509_get_extended_key_usage(cert);
  // UINT32_MAX: no extended key usage extension, so no restriction.
  return usage == UINT32_MAX || (usage & XKU_SSL_SERVER) != 0;
}

}  // namespace

// The store's certificate blocks in store order, each met once, and what has
// been decoded of them so far.
struct RootCertificates::State {
  struct Block {
    std::string type;  // the PEM label
    std::string der;
  };

  // Splits a PEM text into its blocks; text that is not a block is skipped
  // and the rest of the text is still read.
  void AddPem(std::string_view pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return;
    for (;;) {
      const auto before = BIO_pending(bio.get());
      char* name = nullptr;
      char* header = nullptr;
      unsigned char* data = nullptr;
      long len = 0;
      if (PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1) {
        Block block{
            name, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len))};
        // The hashed directory mostly repeats the bundle: a block met
        // before, byte for byte, would be kept or dropped just as then.
        if (blocks_met.insert(std::pair(block.type, block.der)).second) {
          blocks.push_back(std::move(block));
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        continue;
      }
      const bool at_end = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
      ERR_clear_error();
      if (at_end || BIO_pending(bio.get()) >= before) break;
    }
  }

  // Decodes blocks until one more certificate is kept; false when none is
  // left to decode.
  bool KeepNext() {
    while (next < blocks.size()) {
      if (Keep(blocks[next++])) return true;
    }
    return false;
  }

  bool Keep(const Block& block) {
    const auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
    const long len = static_cast<long>(block.der.size());
    X509Ptr cert;
    if (block.type == "CERTIFICATE" || block.type == "X509 CERTIFICATE") {
      cert.reset(d2i_X509(nullptr, &p, len));
    } else if (block.type == "TRUSTED CERTIFICATE") {
      cert.reset(d2i_X509_AUX(nullptr, &p, len));
    } else {
      return false;
    }
    if (!cert || !UsableForServerAuth(cert.get())) {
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

    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
      ERR_clear_error();
      return false;
    }
    char* text = nullptr;
    const long text_len = BIO_get_mem_data(out.get(), &text);
    pem.append(text, static_cast<std::size_t>(text_len));
    return true;
  }

  std::vector<Block> blocks;
  std::set<std::pair<std::string, std::string>> blocks_met;
  std::size_t next = 0;            // the first block not decoded yet
  std::set<std::string> kept_der;  // DER forms of the certificates in `pem`
  std::string pem;
};

RootCertificates::RootCertificates(std::unique_ptr<State> state) : state_(std::move(state)) {}
RootCertificates::RootCertificates(RootCertificates&&) noexcept = default;
RootCertificates& RootCertificates::operator=(RootCertificates&&) noexcept = default;
RootCertificates::~RootCertificates() = default;

const std::string& RootCertificates::Pem() {
  while (state_->KeepNext()) {
  }
  state_->blocks = {};
  state_->next = 0;
  return state_->pem;
}

namespace {

std::vector<std::string> SplitDirs(std::string_view list) {
  std::vector<std::string> dirs;
  for (;;) {
    const auto sep = list.find(':');
    dirs.emplace_back(list.substr(0, sep));
    if (sep == std::string_view::npos) break;
    list.remove_prefix(sep + 1);
  }
  return dirs;
}

// Missing locations are normal (OpenSSL ignores them too); anything else is
// remembered in case nothing at all can be loaded.
bool IsAbsent(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace

std::expected<RootCertificates, TrustStoreFailure> LoadRootCertificates(const Environment& env) {
  auto state = std::make_unique<RootCertificates::State>();
  std::optional<std::string> first_error;
  auto note = [&](std::string_view path, int code) {
    if (!IsAbsent(code) && !first_error) first_error = SystemErrorDebug(path, code);
  };

  // An override that is set but empty still replaces the default, as in
  // OpenSSL.
  const std::string file =
      env.Get(X509_get_default_cert_file_env()).value_or(X509_get_default_cert_file());
  if (!file.empty()) {
    if (auto data = ReadFile(file)) {
      state->AddPem(*data);
    } else {
      note(file, data.error());
    }
  }

  const std::string dir_list =
      env.Get(X509_get_default_cert_dir_env()).value_or(X509_get_default_cert_dir());
  for (const std::string& dir : SplitDirs(dir_list)) {
    if (dir.empty()) continue;
    DIR* handle = opendir(dir.c_str());
    if (!handle) {
      note(dir, errno);
      continue;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(handle)) {
      if (IsHashedCertName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(handle);
    for (const std::string& name : names) {
      const std::string path = dir + "/" + name;
      if (auto data = ReadFile(path)) {
        state->AddPem(*data);
      } else {
        note(path, data.error());
      }
    }
  }

  state->blocks_met = {};
  // Whether the store holds a usable certificate is known at the first one
  // kept; the rest are decoded only when a TLS connection needs them.
  if (state->KeepNext()) return RootCertificates(std::move(state));
  if (first_error) {
    return std::unexpected(TrustStoreFailure{TrustStoreFailure::Kind::kUnreadable, *first_error});
  }
  return std::unexpected(TrustStoreFailure{TrustStoreFailure::Kind::kEmpty, ""});
}

}  // namespace bucketcull::platform
