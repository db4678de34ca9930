#include <dirent.h>
#include <errno.h>
#include <openssl/x509.h>

#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "platform/trust_store_system.h"

namespace bucketcull::platform {
namespace {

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

class StoreReader {
 public:
  void AddPem(std::string_view pem) {
    for (StoreContent::Block& block : PemBlocks(pem)) {
      // The hashed directory mostly repeats the bundle: a block met
      // before, byte for byte, would be kept or dropped just as then.
      if (blocks_met_.insert(std::pair(block.type, block.der)).second) {
        content_.blocks.push_back(std::move(block));
      }
    }
  }

  // False when the file does not exist.
  bool AddFile(const std::string& path) {
    Tried(path);
    return ReadPemFile(path);
  }

  bool Empty() const { return content_.blocks.empty(); }

  void AddHashedDirectory(const std::string& dir) {
    Tried(dir);
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
      Note(dir, errno);
      return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle)) {
      if (IsHashedCertName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(handle);
    for (const std::string& name : names) ReadPemFile(dir + "/" + name);
  }

  StoreContent Take() { return std::move(content_); }

 private:
  // False when the file does not exist.
  bool ReadPemFile(const std::string& path) {
    auto data = ReadFile(path, kMaxCertificateFileSize);
    if (!data) {
      Note(path, data.error());
      return !IsAbsent(data.error());
    }
    AddPem(*data);
    return true;
  }

  void Tried(const std::string& location) { content_.tried.push_back(location); }

  void Note(const std::string& path, int code) {
    if (!IsAbsent(code) && !content_.unreadable) {
      content_.unreadable = TrustStoreFailure{TrustStoreFailure::Kind::kFileUnreadable, path, code};
    }
  }

  StoreContent content_;
  std::set<std::pair<std::string, std::string>> blocks_met_;
};

// The bundles distributions keep, for a program whose compiled-in folder
// is not the system's (the static release programs carry OpenSSL's
// defaults for /etc/ssl).
constexpr std::string_view kDistributionBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, Amazon Linux
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // the same: the file it links to
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, macOS-style systems
};

}  // namespace

StoreContent ReadSystemStore(const Environment& env) {
  StoreReader reader;
  const std::optional<std::string> file_override = env.Get(X509_get_default_cert_file_env());
  const std::optional<std::string> dir_override = env.Get(X509_get_default_cert_dir_env());
  // An override that is set but empty still replaces the default, as in
  // OpenSSL.
  const std::string file = file_override.value_or(X509_get_default_cert_file());
  if (!file.empty()) reader.AddFile(file);
  for (const std::string& dir : SplitDirs(dir_override.value_or(X509_get_default_cert_dir()))) {
    if (!dir.empty()) reader.AddHashedDirectory(dir);
  }
  // Roots the user named are the only ones trusted; OpenSSL's defaults that
  // hold nothing give way to the first bundle this system keeps.
  if (!file_override && !dir_override && reader.Empty()) {
    for (std::string_view bundle : kDistributionBundles) {
      // The static programs' default file is the last row: read once only.
      if (bundle == file) continue;
      if (reader.AddFile(std::string(bundle))) break;
    }
  }
  return reader.Take();
}

}  // namespace bucketcull::platform
