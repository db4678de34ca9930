#ifndef BUCKETCULL_COMMON_DEBUG_QUOTE_H_
#define BUCKETCULL_COMMON_DEBUG_QUOTE_H_

#include <string>
#include <string_view>

namespace bucketcull {

// The debug form of a text: between double quotes, with backslash, double
// quote and control characters escaped ("\\", "\"", "\n", "\r", "\t", "\0",
// others as "\u{1b}"). Every other byte is copied unchanged.
std::string DebugQuote(std::string_view text);
void AppendDebugQuoted(std::string& out, std::string_view text);

// The debug form of a byte string: b"..." with printable ASCII unchanged;
// tab, line feed, carriage return, nul, double quote and backslash escaped;
// every other byte as \xNN (lower-case hex).
std::string DebugQuoteBytes(std::string_view bytes);

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_DEBUG_QUOTE_H_
