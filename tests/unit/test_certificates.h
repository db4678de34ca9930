#ifndef BUCKETCULL_TESTS_UNIT_TEST_CERTIFICATES_H_
#define BUCKETCULL_TESTS_UNIT_TEST_CERTIFICATES_H_

#include <string>
#include <vector>

namespace bucketcull {

// A self-signed certificate in PEM form with the given extended key usage in
// OpenSSL's configuration words ("serverAuth,clientAuth"; "" for none).
std::string MakeCertPem(const char* common_name, const char* extended_key_usage);

// The subject common names of the certificates in a PEM bundle, in order.
std::vector<std::string> CommonNames(const std::string& pem);

}  // namespace bucketcull

#endif  // BUCKETCULL_TESTS_UNIT_TEST_CERTIFICATES_H_
