/*
 * Turns a completed request into a signed one by setting headers on it and running the sigv4
 * stages over the result. The headers set first are part of what is signed, so they have to be in
 * place before CanonicalRequest reads the request.
 */
#include "s3/signer.h"

#include "s3/sigv4.h"

namespace bucketcull::s3 {

void SignRequest(OutgoingRequest& request, const Region& region, const CredentialSet& credentials,
                 SystemTime now) {
  const std::string amz_date = sigv4::AmzDate(now);
  const std::string scope_date = sigv4::ScopeDate(now);
  request.SetHeader("x-amz-date", amz_date);
  if (credentials.session_token) {
    request.SetHeader("x-amz-security-token", *credentials.session_token);
  }
  const std::string payload_hash = sigv4::PayloadHash(request);
  request.SetHeader("x-amz-content-sha256", payload_hash);

  const std::string scope = sigv4::CredentialScope(scope_date, region.name);
  const std::string string_to_sign =
      sigv4::StringToSign(amz_date, scope, sigv4::CanonicalRequest(request, payload_hash));
  const std::string signature = sigv4::Signature(
      sigv4::SigningKey(credentials.secret_access_key, scope_date, region.name), string_to_sign);

  std::string authorization = "AWS4-HMAC-SHA256 Credential=";
  authorization += credentials.access_key_id;
  authorization.push_back('/');
  authorization += scope;
  authorization += ", SignedHeaders=";
  authorization += sigv4::SignedHeaders(request);
  authorization += ", Signature=";
  authorization += signature;
  // Set last because it carries the signature; SignedHeaders and CanonicalRequest both leave this
  // name out, so adding it changes nothing that was signed.
  request.SetHeader("authorization", std::move(authorization));
}

}  // namespace bucketcull::s3
