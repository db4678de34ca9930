// The AWS config and shared credentials files and a credential process's
// command line. Any text is read without a crash, a leak or undefined
// behaviour; every name and value read is a piece of one line of the text
// (nothing is made up or run across lines, which could splice a secret from
// two places); and the words of a command, quoted again, split into the
// same words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "s3/credentials/parsing.h"

namespace {

bool FromOneLine(std::string_view piece, std::string_view text) {
  return piece.find('\n') == std::string_view::npos &&
         text.find(piece) != std::string_view::npos;
}

// Every word in single quotes, a quote inside one as '\''.
std::string QuoteWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    out += '\'';
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "' ";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bucketcull::s3;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (const auto& [name, entries] : ParseConfigFile(input)) {
    FUZZ_CHECK(FromOneLine(name, input), input);
    for (const auto& [key, value] : entries) {
      FUZZ_CHECK(!key.empty() && FromOneLine(key, input), input);
      FUZZ_CHECK(!value.empty() && FromOneLine(value, input), input);
    }
  }

  for (const auto& [name, credentials] : ParseCredentialsFile(input)) {
    FUZZ_CHECK(FromOneLine(name, input), input);
    FUZZ_CHECK(FromOneLine(credentials.access_key_id, input), input);
    FUZZ_CHECK(FromOneLine(credentials.secret_access_key, input), input);
    FUZZ_CHECK(!credentials.session_token || FromOneLine(*credentials.session_token, input), input);
    FUZZ_CHECK(!credentials.expiry, input);
  }

  if (const auto words = SplitShellWords(input)) {
    FUZZ_CHECK(SplitShellWords(QuoteWords(*words)) == words, input);
  }
  return 0;
}
