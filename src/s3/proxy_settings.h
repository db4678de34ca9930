#ifndef BUCKETCULL_S3_PROXY_SETTINGS_H_
#define BUCKETCULL_S3_PROXY_SETTINGS_H_

#include <string>
#include <string_view>

namespace bucketcull {
class Environment;
}

namespace bucketcull::s3 {

// The proxies that S3 requests go through, read from the environment the way
// curl reads it, but for all_proxy (ALL_PROXY), which is not read: it names a
// proxy for every protocol, often a SOCKS one set for a whole desktop session,
// and an S3 request goes through a proxy only when one is named for its
// scheme. Empty texts mean none.
struct ProxySettings {
  // For https URLs: https_proxy, else HTTPS_PROXY.
  std::string https;
  // For plain http URLs: http_proxy only. A CGI program's environment holds
  // HTTP_PROXY whenever the request it serves carries a "Proxy" header, so
  // the upper-case name would let a web client pick the proxy.
  std::string http;
  // no_proxy, else NO_PROXY: the hosts reached directly, in curl's form
  // ("*", or names, domains and addresses separated by commas).
  std::string no_proxy;
  // The variable `https` was read from, for messages.
  std::string_view https_variable = "https_proxy";

  const std::string& For(bool https_url) const { return https_url ? https : http; }
};

// Lower case before upper case, as curl does; a variable set but empty counts
// as unset.
ProxySettings ReadProxySettings(const Environment& env);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_PROXY_SETTINGS_H_
