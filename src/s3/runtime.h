#ifndef BUCKETCULL_S3_RUNTIME_H_
#define BUCKETCULL_S3_RUNTIME_H_

#include <expected>
#include <string>

namespace bucketcull::s3 {

// The process-wide HTTP engine under every client: set up once before any
// client exists, torn down after the last one is gone. Requests are strictly
// sequential, so there is no thread pool of our own.
[[nodiscard]] std::expected<void, std::string> StartHttpRuntime();
void StopHttpRuntime();

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_RUNTIME_H_
