#ifndef BUCKETCULL_S3_FAILURE_H_
#define BUCKETCULL_S3_FAILURE_H_

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "s3/http.h"

namespace bucketcull::s3 {

// No credentials could be obtained.
struct CredentialFailure {
  std::string message;
};

// ListObjectsV2's one modelled service error.
struct NoSuchBucket {
  std::string message;
};

// The failure kinds of an S3 operation.
struct ServiceFailure {
  NoSuchBucket error;
};
struct ParseFailure {
  std::string message;
};
struct UnknownFailure {
  BufferedResponse response;
};

using RequestFailure =
    std::variant<ServiceFailure, DispatchFailure, CredentialFailure, ParseFailure, UnknownFailure>;

// What a user reads, e.g. on standard error when a deletion batch fails.
std::string DisplayRendering(const RequestFailure& failure);

// The programmer's form, printed after "Error: " when the listing fails,
// e.g. Dispatch(DispatchFailure { message: "..." }).
std::string DebugRendering(const RequestFailure& failure);

// Whether a response is an error response: a status outside 200..299, or a
// 2xx whose body is an error document (root element Error). S3 answers so
// under load (SlowDown, InternalError), and such an answer must never read as
// an empty listing page or a batch deleted without error. The body is only
// read, never changed: the reference is not const because XmlReader reads a
// mutable buffer, and its OpenRoot decodes nothing in place. A copy, as
// ClassifyErrorResponse makes of an error's body to read it whole, would
// here cost one of every listing page and deletion answer.
bool IsErrorResponse(BufferedResponse& response);

// Classifies an error response. Only ListObjectsV2 knows an error code
// (NoSuchBucket); DeleteObjects passes false.
RequestFailure ClassifyErrorResponse(BufferedResponse response, bool knows_no_such_bucket);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_FAILURE_H_
