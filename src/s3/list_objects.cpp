#include "s3/list_objects.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "s3/xml_reader.h"

namespace bucketcull::s3 {

OutgoingRequest BuildListObjectsV2(const ListObjectsV2Request& request) {
  OutgoingRequest out;
  out.method = "GET";
  out.path.reserve(request.bucket.size() + 1);
  out.path.append("/").append(request.bucket);
  out.query.emplace("list-type", "2");
  out.query.emplace("max-keys", std::to_string(request.max_keys));
  if (request.prefix) out.query.emplace("prefix", std::string(*request.prefix));
  if (request.continuation_token) {
    out.query.emplace("continuation-token", std::string(*request.continuation_token));
  }
  return out;
}

namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A value of an XML number or boolean type: the text without the whitespace
// the type allows around it.
std::string_view XmlValue(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal signed 64-bit integer, optionally signed, with the surrounding
// whitespace that an XML integer type allows.
std::optional<std::int64_t> ParseInt64(std::string_view text) {
  text = XmlValue(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An XML boolean: "true" or "1", "false" or "0", nothing else.
std::optional<bool> ParseXmlBoolean(std::string_view text) {
  text = XmlValue(text);
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

std::unexpected<ParseFailure> Failed(std::string_view why) {
  return std::unexpected(
      ParseFailure{"Failed to parse ListObjectsV2 response: " + std::string(why)});
}

}  // namespace

// Keys are taken exactly as sent: references resolved, whitespace kept, and a
// raw carriage return kept as one. A field given twice is refused rather than
// guessed at, like any other document whose meaning is in doubt, and so is a
// page that says its keys are encoded: the request never asks for that.
// A page that says more follows but gives no token to ask for it (as a service
// that serves the request as version 1 does) is refused too: ending there
// would report part of the bucket as the whole of it.
std::expected<ListObjectsV2Page, ParseFailure> ListObjectsV2Page::Parse(
    std::string body, std::optional<std::string_view> prefix) {
  ListObjectsV2Page page;
  if (body.empty()) return page;
  page.body_ = std::move(body);
  // A page holds at most 1000 objects of some 200 bytes or more each.
  page.objects_.reserve(std::min<std::size_t>(page.body_.size() / 128 + 1, 1000));

  XmlReader reader(page.body_);
  std::string_view name;
  if (!reader.OpenRoot(name)) return Failed(reader.Describe());
  if (name != "ListBucketResult") return Failed("unexpected root element " + std::string(name));
  std::string_view text;
  std::optional<bool> truncated;
  while (reader.NextChild(name)) {
    if (name == "Contents") {
      ListedObject object;
      while (reader.NextChild(name)) {
        if (name == "Key") {
          if (object.key) return Failed("Contents with two Key elements");
          if (!reader.ReadText(text)) break;
          if (prefix && !text.starts_with(*prefix)) {
            return Failed("a listed key lies outside the prefix " + std::string(*prefix) + ": " +
                          std::string(text));
          }
          object.key = text;
        } else if (name == "Size") {
          if (object.size) return Failed("Contents with two Size elements");
          if (!reader.ReadText(text)) break;
          object.size = ParseInt64(text);
          if (!object.size) return Failed("Size is not a 64-bit integer: " + std::string(text));
        } else {
          reader.Skip();
        }
      }
      if (reader.failed()) break;
      page.objects_.push_back(object);
    } else if (name == "EncodingType") {
      // Keys would be encoded text, not the names of the objects.
      return Failed("the page declares an EncodingType, which was never asked for");
    } else if (name == "IsTruncated") {
      if (truncated) return Failed("two IsTruncated elements");
      if (!reader.ReadText(text)) break;
      truncated = ParseXmlBoolean(text);
      // "TRUE" or "yes" would be a guess, and guessing false would end the
      // listing early.
      if (!truncated) return Failed("IsTruncated is not a boolean: " + std::string(text));
    } else if (name == "NextContinuationToken") {
      if (page.next_token_) return Failed("two NextContinuationToken elements");
      if (!reader.ReadText(text)) break;
      page.next_token_.emplace(text);
    } else {
      reader.Skip();
    }
  }
  if (!reader.Finish()) return Failed(reader.Describe());
  if (truncated == true && !page.next_token_) {
    return Failed("the page says the listing is truncated but gives no continuation token");
  }
  return page;
}

}  // namespace bucketcull::s3
