#include "s3/list_objects.h"

#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <utility>

#include "s3/client.h"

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

// Keys are taken exactly as sent: entity and character references resolved,
// whitespace kept even beside a CDATA section, and no end-of-line
// normalisation, which would turn a carriage return in a key into a line feed
// and so name a different object. Parsing as UTF-8 without conversion keeps
// every string inside the caller's buffer.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata;

// An element name against a literal, stopping at the first difference: the
// names are compared for every field of every object listed.
template <std::size_t N>
bool NameIs(const char* name, const char (&literal)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name[i] != literal[i]) return false;
  }
  return true;
}

bool IsText(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The element's text when it is held by one node (or none): a view into the
// parsed buffer. Sets `split` when several text nodes hold it.
std::string_view SingleText(const pugi::xml_node& element, bool& split) {
  split = false;
  std::string_view text;
  bool seen = false;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (!IsText(child)) continue;
    if (seen) {
      split = true;
      return {};
    }
    seen = true;
    text = std::string_view(child.value(), std::strlen(child.value()));
  }
  return text;
}

std::string JoinedText(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (IsText(child)) text.append(child.value());
  }
  return text;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A decimal signed 64-bit integer, optionally signed, with the surrounding
// whitespace that an XML integer type allows.
std::optional<std::int64_t> ParseInt64(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True when the text holds a character reference to U+0000 ("&#0;",
// "&#x00;"). XML does not allow one, and the reader would decode it into a
// NUL byte that cuts the key short: "a&#0;b" would be listed as the key "a",
// another object's name.
bool HasNulReference(std::string_view text) {
  for (std::size_t at = text.find("&#"); at != std::string_view::npos;
       at = text.find("&#", at + 2)) {
    std::size_t i = at + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i > digits && i < text.size() && text[i] == ';') return true;
  }
  return false;
}

}  // namespace

std::expected<ListObjectsV2Page, ParseFailure> ListObjectsV2Page::Parse(std::string body) {
  ListObjectsV2Page page;
  if (body.empty()) return page;
  if (HasNulReference(body)) {
    return std::unexpected(
        ParseFailure{"Failed to parse ListObjectsV2 response: reference to character 0"});
  }
  page.body_ = std::move(body);

  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(
      page.body_.data(), page.body_.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    return std::unexpected(ParseFailure{
        "Failed to parse ListObjectsV2 response: " + std::string(parsed.description()) +
        " at offset " + std::to_string(parsed.offset)});
  }
  const pugi::xml_node root = doc.document_element();
  if (!NameIs(root.name(), "ListBucketResult")) {
    return std::unexpected(
        ParseFailure{"Failed to parse ListObjectsV2 response: unexpected root element " +
                     std::string(root.name())});
  }

  std::size_t count = 0;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && NameIs(child.name(), "Contents")) ++count;
  }
  page.objects_.reserve(count);
  // Objects whose key had to be joined, fixed up once joined_keys_ stops growing.
  std::vector<std::size_t> joined_at;

  bool split = false;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const char* name = child.name();
    if (NameIs(name, "Contents")) {
      ListedObject object;
      bool has_key = false;
      for (pugi::xml_node field = child.first_child(); field; field = field.next_sibling()) {
        if (field.type() != pugi::node_element) continue;
        const char* field_name = field.name();
        if (!has_key && NameIs(field_name, "Key")) {
          has_key = true;
          const std::string_view key = SingleText(field, split);
          if (split) {
            page.joined_keys_.push_back(JoinedText(field));
            joined_at.push_back(page.objects_.size());
          }
          object.key = key;
        } else if (!object.size && NameIs(field_name, "Size")) {
          const std::string_view text = SingleText(field, split);
          const std::string joined = split ? JoinedText(field) : std::string();
          object.size = ParseInt64(split ? std::string_view(joined) : text);
          if (!object.size) {
            return std::unexpected(ParseFailure{
                "Failed to parse ListObjectsV2 response: Size is not a 64-bit integer: " +
                std::string(split ? std::string_view(joined) : text)});
          }
        }
      }
      page.objects_.push_back(object);
    } else if (NameIs(name, "NextContinuationToken")) {
      const std::string_view token = SingleText(child, split);
      page.next_token_ = split ? JoinedText(child) : std::string(token);
    }
  }
  for (std::size_t i = 0; i < joined_at.size(); ++i) {
    page.objects_[joined_at[i]].key = page.joined_keys_[i];
  }
  return page;
}

std::expected<ListObjectsV2Page, RequestFailure> Client::ListObjectsV2(
    const ListObjectsV2Request& request) {
  OutgoingRequest outgoing = BuildListObjectsV2(request);
  auto response = core_->Send(outgoing, region_);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(ClassifyErrorResponse(std::move(*response), true));
  }
  auto page = ListObjectsV2Page::Parse(std::move(response->body));
  if (!page) return std::unexpected(RequestFailure(std::move(page.error())));
  return std::move(*page);
}

}  // namespace bucketcull::s3
