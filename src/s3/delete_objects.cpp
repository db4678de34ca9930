#include "s3/delete_objects.h"

#include <openssl/evp.h>

#include <utility>

#include "common/fatal.h"
#include "s3/xml_reader.h"

namespace bucketcull::s3 {

namespace {

// Writes a key as element text. "&" and "<" must be escaped. A carriage
// return is written as a reference because a conforming reader turns a raw one
// into a line feed and would name another object; the other control
// characters but tab and line feed cannot appear raw in XML at all and are
// written as references too, as S3 lists them. In "]]>" the ">" is escaped
// because the raw sequence makes the whole body malformed. Everything else is
// sent as it is.
void AppendKeyText(std::string& out, std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char control[8] = "&#x";
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    std::string_view replacement;
    if (c == '&') {
      replacement = "&amp;";
    } else if (c == '<') {
      replacement = "&lt;";
    } else if (c == '\r') {
      replacement = "&#13;";
    } else if (c == '>' && i >= 2 && key[i - 1] == ']' && key[i - 2] == ']') {
      replacement = "&gt;";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
      char* end = control + 3;  // "&#x1;" to "&#x1F;"
      if (c >= 0x10) *end++ = '1';
      *end++ = kHex[c & 0xF];
      *end++ = ';';
      replacement = std::string_view(control, static_cast<std::size_t>(end - control));
    } else {
      continue;
    }
    out.append(key.substr(plain, i - plain));
    out.append(replacement);
    plain = i + 1;
  }
  out.append(key.substr(plain));
}

std::string Base64Md5(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &digest_size, EVP_md5(), nullptr) != 1) {
    Fatal("MD5 is not available");
  }
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encoded_size = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return std::string(reinterpret_cast<const char*>(encoded),
                     static_cast<std::size_t>(encoded_size));
}

}  // namespace

std::string BuildDeleteObjectsBody(const std::vector<std::string_view>& keys) {
  static constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  std::size_t size = kDeclaration.size() + 64;
  for (const std::string_view key : keys) size += key.size() + 24;
  std::string body;
  body.reserve(size);
  body.append(kDeclaration);
  body.append("<Delete>");
  for (const std::string_view key : keys) {
    body.append("<Object><Key>");
    AppendKeyText(body, key);
    body.append("</Key></Object>");
  }
  body.append("<Quiet>true</Quiet></Delete>");
  return body;
}

OutgoingRequest BuildDeleteObjects(const DeleteObjectsRequest& request) {
  OutgoingRequest out;
  out.method = "POST";
  out.path.reserve(request.bucket.size() + 1);
  out.path.append("/").append(request.bucket);
  out.query.emplace("delete", std::nullopt);
  std::string body = BuildDeleteObjectsBody(request.keys);
  out.SetHeader("content-md5", Base64Md5(body));
  out.payload = std::move(body);
  return out;
}

namespace {

std::unexpected<ParseFailure> DeleteResponseFailed(std::string_view why) {
  return std::unexpected(
      ParseFailure{"Failed to parse DeleteObjects response: " + std::string(why)});
}

}  // namespace

// Each Error element directly under the root, whatever the root is called, is
// one entry. A field given twice is refused rather than guessed at.
std::expected<DeleteObjectsOutput, ParseFailure> ParseDeleteObjectsOutput(std::string_view body) {
  DeleteObjectsOutput output;
  if (body.empty()) return output;
  std::string document(body);
  XmlReader reader(document);
  std::string_view name;
  std::string_view text;
  if (!reader.OpenRoot(name)) return DeleteResponseFailed(reader.Describe());
  while (reader.NextChild(name)) {
    if (name != "Error") {
      reader.Skip();
      continue;
    }
    DeleteError entry;
    while (reader.NextChild(name)) {
      std::optional<std::string>* field = name == "Code"        ? &entry.code
                                          : name == "Key"       ? &entry.key
                                          : name == "Message"   ? &entry.message
                                          : name == "VersionId" ? &entry.version_id
                                                                : nullptr;
      if (field == nullptr) {
        reader.Skip();
        continue;
      }
      if (*field) return DeleteResponseFailed("Error with two " + std::string(name) + " elements");
      if (!reader.ReadText(text)) break;
      field->emplace(text);
    }
    if (reader.failed()) break;
    if (!output.errors) output.errors.emplace();
    output.errors->push_back(std::move(entry));
  }
  if (!reader.Finish()) return DeleteResponseFailed(reader.Describe());
  return output;
}

}  // namespace bucketcull::s3
