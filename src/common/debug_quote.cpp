/*
 * Makes control characters visible in text and byte strings. One escaping loop serves both text
 * forms, which differ only in the surrounding quotes and in whether a double quote is escaped. The
 * check for whether console escaping is needed repeats that loop's conditions without building
 * anything, so the two must change together. Byte strings have their own loop, since there every
 * byte outside printable ASCII is escaped.
 */
#include "common/debug_quote.h"

#include <cstdio>

namespace bucketcull {

namespace {

// The debug form's escapes of `text`, with a double quote escaped only when
// `quoted`.
void AppendEscaped(std::string& out, std::string_view text, bool quoted) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // A continue here moves on to the next byte of the text, while a break falls through to the
    // control character test below.
    switch (c) {
      case '"':
        if (quoted) {
          out += "\\\"";
          continue;
        }
        break;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    // No byte can reach this value, so it is free to mean that nothing needs a numeric escape.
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
}

}  // namespace

void AppendDebugQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  AppendEscaped(out, text, true);
  out.push_back('"');
}

// A double quote is not tested, because the console form leaves it alone.
bool NeedsConsoleEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f || byte == '\\') return true;
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

void AppendConsoleEscaped(std::string& out, std::string_view text) {
  AppendEscaped(out, text, false);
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
          // Two digits always, so a following character cannot be read as part of the escape: byte
          // 1 followed by '2' gives \x012.
          std::snprintf(buf, sizeof buf, "\\x%02x", byte);
          out += buf;
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace bucketcull
