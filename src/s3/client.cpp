// Placeholder until the client lands.
#include "s3/client.h"

namespace bucketcull::s3 {

ClientCore::ClientCore(std::unique_ptr<HttpTransport> transport,
                       std::unique_ptr<CredentialProvider> credentials, const Clock& clock)
    : transport_(std::move(transport)), credentials_(std::move(credentials)), clock_(clock) {}

Client BuildClient(std::string_view region, std::string_view endpoint, const Environment&) {
  static SystemClock clock;
  return Client(std::make_shared<ClientCore>(nullptr, nullptr, clock),
                Region{std::string(region), std::string(endpoint)});
}

}  // namespace bucketcull::s3
