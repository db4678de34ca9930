#ifndef BUCKETCULL_COMMON_UTF16_H_
#define BUCKETCULL_COMMON_UTF16_H_

#include <string>
#include <string_view>

namespace bucketcull {

// Windows hands out text as UTF-16 that need not be well formed. A paired
// surrogate becomes its one code point; an unpaired surrogate is encoded on
// its own as three bytes (as WTF-8 does), which no UTF-8 check accepts, so
// such text stays recognisably invalid instead of being repaired silently.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16 for the system's wide-text calls (paths, names, values).
// A byte that does not begin a well-formed sequence becomes U+FFFD; the
// three-byte form of a surrogate comes back as that surrogate, so
// Utf16ToUtf8 and this are inverses on anything Windows can hand out.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace bucketcull

#endif  // BUCKETCULL_COMMON_UTF16_H_
