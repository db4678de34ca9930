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

// The form of a key or of a service's text on an interactive console, where
// a control character would act instead of showing (move the cursor, erase
// the line, retitle the window): the debug form's escapes without its quotes,
// so a double quote stays as it is. Every backslash shown starts an escape,
// so no key can pass for another. NeedsConsoleEscapes tells whether the form
// differs from `text`.
bool NeedsConsoleEscapes(std::string_view text);
void AppendConsoleEscaped(std::string& out, std::string_view text);

// The debug form of a byte string: b"..." with printable ASCII unchanged;
// tab, line feed, carriage return, nul, double quote and backslash escaped;
// every other byte as \xNN (lower-case hex).
std::string DebugQuoteBytes(std::string_view bytes);

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_DEBUG_QUOTE_H_
