#ifndef BUCKETCULL_S3_DELETE_OBJECTS_H_
#define BUCKETCULL_S3_DELETE_OBJECTS_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "s3/failure.h"
#include "s3/outgoing_request.h"

namespace bucketcull::s3 {

// One batch, in quiet mode (the response lists only the keys that failed),
// without version ids.
struct DeleteObjectsRequest {
  std::string_view bucket;
  // The batch in order: views into the caller's keys, which outlive the
  // request. The body is the one copy made of them.
  std::vector<std::string_view> keys;
};

// The XML body: declaration, Delete, Object/Key per key, Quiet true.
std::string BuildDeleteObjectsBody(const std::vector<std::string_view>& keys);

// POST /{bucket}?delete= with Content-MD5 and the body.
OutgoingRequest BuildDeleteObjects(const DeleteObjectsRequest& request);

struct DeleteError {
  std::optional<std::string> code;
  std::optional<std::string> key;
  std::optional<std::string> message;
  std::optional<std::string> version_id;
};

struct DeleteObjectsOutput {
  // Present exactly when the response held at least one Error element.
  std::optional<std::vector<DeleteError>> errors;
};

// Parses a 2xx body; an empty body has no error list.
[[nodiscard]] std::expected<DeleteObjectsOutput, ParseFailure> ParseDeleteObjectsOutput(
    std::string_view body);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_DELETE_OBJECTS_H_
