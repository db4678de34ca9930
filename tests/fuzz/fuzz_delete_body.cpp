// The DeleteObjects body writer: for every list of keys a valid listing can
// hold (any text of XML characters, and of the control characters a listing
// names by reference), a conforming parser reads back exactly the keys given,
// in order. Keys are the input split at NUL bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expat_reference.h"
#include "fuzz_check.h"
#include "s3/delete_objects.h"

namespace {

// Valid UTF-8 without NUL whose every character XML allows, directly or by
// reference.
bool IsKeyText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t code;
    std::size_t n;
    if (c < 0x80) {
      code = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07, n = 4;
    } else {
      return false;
    }
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n]) return false;  // overlong
    const bool allowed = (code >= 0x1 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                         (code >= 0x10000 && code <= 0x10FFFF);
    if (!allowed) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> keys;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    const std::string_view key(input.data() + start, end - start);
    if (IsKeyText(key)) keys.push_back(key);
    start = end + 1;
  }
  const std::string body = bucketcull::s3::BuildDeleteObjectsBody(keys);
  const auto read_back = bucketcull::testing::ReferenceDeleteBodyKeys(body);
  FUZZ_CHECK(read_back.has_value(), body);
  FUZZ_CHECK(read_back->size() == keys.size(), body);
  for (std::size_t i = 0; i < keys.size(); ++i) FUZZ_CHECK((*read_back)[i] == keys[i], body);
  return 0;
}
