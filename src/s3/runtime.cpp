/*
 * Wraps libcurl's process-wide start and stop, turning a failed start into curl's own text for the
 * error code.
 */
#include "s3/runtime.h"

#include <curl/curl.h>

namespace bucketcull::s3 {

std::expected<void, std::string> StartHttpRuntime() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  return {};
}

void StopHttpRuntime() { curl_global_cleanup(); }

}  // namespace bucketcull::s3
