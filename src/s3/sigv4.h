#ifndef BUCKETCULL_S3_SIGV4_H_
#define BUCKETCULL_S3_SIGV4_H_

// The stages of AWS Signature Version 4 as pure functions, so that each can
// be checked on its own: canonical request -> string to sign -> signing key
// -> signature. SignRequest (s3/signer.h) strings them together.

#include <string>
#include <string_view>

#include "s3/credentials/credential_set.h"
#include "s3/outgoing_request.h"

namespace bucketcull::s3::sigv4 {

// Lower-case hexadecimal SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

// Raw 32-byte HMAC-SHA256 of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);

// "20130524T000000Z" and "20130524" for the same instant, in UTC.
std::string AmzDate(SystemTime time);
std::string ScopeDate(SystemTime time);

// The hash that x-amz-content-sha256 carries: SHA-256 of the payload, or of
// empty input when there is none.
std::string PayloadHash(const OutgoingRequest& request);

// Every header name but authorization, content-length and user-agent, in
// name order, joined with ";". Those three are left out because the
// transport may rewrite them after signing.
std::string SignedHeaders(const OutgoingRequest& request);

// The canonical request of a completed request whose signing headers
// (x-amz-date, x-amz-content-sha256, any token) are already set. Path and
// query are the completed ones, used unchanged: S3 paths are not encoded a
// second time and the query signed is the query sent.
std::string CanonicalRequest(const OutgoingRequest& request, std::string_view payload_hash);

// "{date}/{region}/s3/aws4_request"; the region is used verbatim.
std::string CredentialScope(std::string_view scope_date, std::string_view region);

std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request);

// Raw key derived from the secret for one day, region and service "s3".
std::string SigningKey(std::string_view secret_access_key, std::string_view scope_date,
                       std::string_view region);

// Lower-case hexadecimal HMAC of the string to sign under the signing key.
std::string Signature(std::string_view signing_key, std::string_view string_to_sign);

}  // namespace bucketcull::s3::sigv4

#endif  // BUCKETCULL_S3_SIGV4_H_
