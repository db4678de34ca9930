#ifndef BUCKETCULL_S3_CLIENT_H_
#define BUCKETCULL_S3_CLIENT_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "platform/trust_store.h"
#include "s3/credentials/credential_set.h"
#include "s3/delete_objects.h"
#include "s3/failure.h"
#include "s3/http.h"
#include "s3/list_objects.h"
#include "s3/outgoing_request.h"

namespace bucketcull {
class Environment;
}

namespace bucketcull::s3 {

// What every S3 client of the process shares: the credential provider (a
// cache over the credential chain) and the HTTP transport (one connection
// pool, the TLS configuration).
class ClientCore {
 public:
  ClientCore(std::unique_ptr<HttpTransport> transport,
             std::unique_ptr<CredentialProvider> credentials, const Clock& clock);

  // Obtains credentials, completes and (unless anonymous) signs the request,
  // dispatches it and reads the whole response, whatever its status. The
  // caller parses a 2xx body or classifies any other status.
  [[nodiscard]] std::expected<BufferedResponse, RequestFailure> Send(OutgoingRequest& request,
                                                                     const Region& region);

 private:
  std::unique_ptr<HttpTransport> transport_;
  std::unique_ptr<CredentialProvider> credentials_;
  const Clock& clock_;
};

// The one object through which every request of the run reaches S3.
class Client {
 public:
  Client(std::shared_ptr<ClientCore> core, Region region)
      : core_(std::move(core)), region_(std::move(region)) {}

  [[nodiscard]] std::expected<ListObjectsV2Page, RequestFailure> ListObjectsV2(
      const ListObjectsV2Request& request);
  [[nodiscard]] std::expected<DeleteObjectsOutput, RequestFailure> DeleteObjects(
      const DeleteObjectsRequest& request);

 private:
  // Sends `request` and gives the body of its response, unless the response
  // is an error response (IsErrorResponse), which is classified.
  [[nodiscard]] std::expected<std::string, RequestFailure> SendForBody(OutgoingRequest request,
                                                                      bool knows_no_such_bucket);

  std::shared_ptr<ClientCore> core_;
  Region region_;
};

// Why no client could be built: a proxy variable holds no URL that libcurl
// can read, or the root certificates could not be loaded. `message` is the
// whole text for the report.
struct ClientBuildFailure {
  std::string message;
};

// A trust store location that could not be read, as the report shows it:
// SystemError { path: "/etc/ssl/cert.pem", message: "Permission denied (os error 13)" },
// or "store:" and the store's name on Windows.
std::string TrustStoreErrorText(const platform::TrustStoreFailure& failure);

// Builds a client for the command line's region and endpoint. The core is
// created on first use (checking the proxy variables, loading the root
// certificates, reading the credential settings) and shared while any client
// refers to it. Sends nothing.
[[nodiscard]] std::expected<Client, ClientBuildFailure> BuildClient(std::string_view region,
                                                                    std::string_view endpoint,
                                                                    const Environment& env);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_CLIENT_H_
