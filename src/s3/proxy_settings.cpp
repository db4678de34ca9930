/*
 * Picks the proxy texts for S3 requests out of the environment. ReadProxySettings settles https,
 * http and no_proxy one after another, and FirstSet serves the one pair whose source variable need
 * not be remembered.
 */
#include "s3/proxy_settings.h"

#include <optional>
#include <string_view>

#include "platform/environment.h"

namespace bucketcull::s3 {
namespace {

std::string FirstSet(const Environment& env, std::string_view lower, std::string_view upper) {
  if (auto value = env.GetNonEmpty(lower)) return std::move(*value);
  return env.GetNonEmpty(upper).value_or("");
}

}  // namespace

ProxySettings ReadProxySettings(const Environment& env) {
  ProxySettings settings;
  if (auto value = env.GetNonEmpty("https_proxy")) {
    settings.https = std::move(*value);
  } else if ((value = env.GetNonEmpty("HTTPS_PROXY"))) {
    settings.https = std::move(*value);
    // Recorded only in this branch; otherwise the field keeps its default, the lower-case name.
    settings.https_variable = "HTTPS_PROXY";
  }
  // Windows would find HTTP_PROXY under the lower-case name too.
  if (auto value = env.GetExactName("http_proxy"); value && !value->empty()) {
    settings.http = std::move(*value);
  }
  settings.no_proxy = FirstSet(env, "no_proxy", "NO_PROXY");
  return settings;
}

}  // namespace bucketcull::s3
