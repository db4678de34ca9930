#ifndef BUCKETCULL_S3_CREDENTIALS_DEFAULT_PROVIDER_H_
#define BUCKETCULL_S3_CREDENTIALS_DEFAULT_PROVIDER_H_

#include <memory>

#include "common/clock.h"
#include "platform/environment.h"
#include "s3/credentials/credential_set.h"
#include "s3/http.h"

namespace bucketcull::s3 {

// The provider every client core uses: a cache over the chain environment ->
// profile (credential process or shared credentials file) -> container
// service -> instance metadata. Reads its settings now; sends nothing yet.
// The container and metadata sources each get a transport from
// `make_transport` when they first need one.
std::unique_ptr<CredentialProvider> MakeDefaultCredentialProvider(
    const Environment& env, const Clock& clock, HttpTransportFactory make_transport);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_CREDENTIALS_DEFAULT_PROVIDER_H_
