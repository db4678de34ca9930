#ifndef BUCKETCULL_S3_SIGNER_H_
#define BUCKETCULL_S3_SIGNER_H_

#include "s3/credentials/credential_set.h"
#include "s3/outgoing_request.h"

namespace bucketcull::s3 {

// Signs a request completed for `region` (CompleteRequest) with AWS Signature
// Version 4 at `now`, adding x-amz-date, x-amz-security-token (with a session
// token), x-amz-content-sha256 and authorization. `credentials` is not
// anonymous.
void SignRequest(OutgoingRequest& request, const Region& region,
                 const CredentialSet& credentials, SystemTime now);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_SIGNER_H_
