#ifndef BUCKETCULL_S3_CREDENTIALS_PARSING_H_
#define BUCKETCULL_S3_CREDENTIALS_PARSING_H_

// The texts the credential sources read, as pure functions: dates, the
// command line of a credential process, the config and credentials files and
// the JSON credential documents. Every parser answers nullopt (or an empty
// result) rather than say why: a source's failure is discarded by the chain,
// and a reason could quote a secret.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "s3/credentials/credential_set.h"

namespace bucketcull::s3 {

// An RFC 3339 date and time ("2026-12-15T10:15:00Z",
// "2026-12-15t12:15:00.5+02:00"), as an instant in UTC.
std::optional<SystemTime> ParseRfc3339(std::string_view text);

// Splits a command into words as a POSIX shell does, without any expansion:
// blanks separate words, single quotes keep everything literally, double
// quotes keep everything but a backslash before $ ` " \ or a line feed, a
// backslash outside quotes keeps the next character, and a "#" that begins
// a word starts a comment. Nullopt for an unbalanced quote or a final lone
// backslash.
std::optional<std::vector<std::string>> SplitShellWords(std::string_view command);

// Config file sections by profile name ("[profile build]" and "[build]" both
// name "build"), each a map from key to value.
using ConfigSections = std::map<std::string, std::map<std::string, std::string>, std::less<>>;
ConfigSections ParseConfigFile(std::string_view text);

// The complete profiles of a shared credentials file (those with both an
// access key id and a secret access key), by name. No expiry.
std::map<std::string, CredentialSet, std::less<>> ParseCredentialsFile(std::string_view text);

// The JSON document of the container and instance-metadata services.
std::optional<CredentialSet> ParseCredentialsDocument(std::string_view json);

// The JSON a credential process prints; only "Version" 1 is understood.
std::optional<CredentialSet> ParseProcessOutput(std::string_view json);

}  // namespace bucketcull::s3

#endif  // BUCKETCULL_S3_CREDENTIALS_PARSING_H_
