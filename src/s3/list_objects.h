#ifndef BUCKETCULL_S3_LIST_OBJECTS_H_
#define BUCKETCULL_S3_LIST_OBJECTS_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "s3/failure.h"
#include "s3/outgoing_request.h"

namespace bucketcull::s3 {

struct ListObjectsV2Request {
  std::string_view bucket;
  std::optional<std::string_view> prefix;
  std::optional<std::string_view> continuation_token;
  int max_keys = 1000;
};

// GET /{bucket}?list-type=2&max-keys=..[&prefix=..][&continuation-token=..]
OutgoingRequest BuildListObjectsV2(const ListObjectsV2Request& request);

// One object of a page: only what the run reads.
struct ListedObject {
  std::optional<std::string_view> key;  // exact text, views into the page
  std::optional<std::int64_t> size;
};

// A parsed listing page. Keys view into storage the page owns, so they live
// as long as the page.
class ListObjectsV2Page {
 public:
  ListObjectsV2Page() = default;
  ListObjectsV2Page(ListObjectsV2Page&&) = default;
  ListObjectsV2Page& operator=(ListObjectsV2Page&&) = default;

  std::span<const ListedObject> objects() const { return objects_; }
  const std::optional<std::string>& next_continuation_token() const { return next_token_; }

  // Parses a 2xx body; an empty body is a page with no objects and no token.
  // The body must be well-formed XML (see s3/xml_reader.h) with the root
  // ListBucketResult. With a prefix, every listed key must begin with it: a
  // service that ignores the prefix must not get keys above it deleted.
  [[nodiscard]] static std::expected<ListObjectsV2Page, ParseFailure> Parse(
      std::string body, std::optional<std::string_view> prefix = std::nullopt);

 private:
  std::string body_;  // decoded in place: keys point into it
  std::vector<ListedObject> objects_;
  std::optional<std::string> next_token_;
};

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_LIST_OBJECTS_H_
