#include "common/debug_quote.h"

#include <cstdio>

namespace bucketcull {

void AppendDebugQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned control = 0x100;  // none
    if (byte < 0x20 || byte == 0x7f) {
      control = byte;
    } else if (byte == 0xc2 && i + 1 < text.size()) {
      // C1 controls, U+0080..U+009F, are encoded as C2 80..C2 9F.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        control = next;
        ++i;
      }
    }
    if (control != 0x100) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", control);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string DebugQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendDebugQuoted(out, text);
  return out;
}

std::string DebugQuoteBytes(std::string_view bytes) {
  std::string out = "b\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          out.push_back(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", byte);
          out += buf;
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace bucketcull
