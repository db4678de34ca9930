/*
 * Turns a RegexError into the text shown to the user. A PatternFault is rendered as the typed
 * pattern, line by line, with carets under the line where the fault starts. The other alternative
 * becomes one sentence built from kProgramLimit.
 */
#include "args/regex/fault.h"

#include <algorithm>

#include "args/regex/program.h"

namespace bucketcull::args {
namespace {

std::size_t CodePoints(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts "é" (C3 A9) once.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string RenderPatternFault(std::string_view pattern, const PatternFault& fault) {
  std::string out = "regex parse error:\n";
  std::size_t line_begin = 0;
  bool marked = false;
  while (true) {
    std::size_t line_end = pattern.find('\n', line_begin);
    if (line_end == std::string_view::npos) line_end = pattern.size();
    out += "    ";
    out += pattern.substr(line_begin, line_end - line_begin);
    out += '\n';
    // "<=" also accepts a fault on the line feed itself or just past the last byte.
    if (!marked && fault.begin <= line_end) {
      marked = true;
      const std::size_t marked_end = std::min(fault.end, line_end);
      out += "    ";
      out.append(CodePoints(pattern.substr(line_begin, fault.begin - line_begin)), ' ');
      // An empty range, as with an empty pattern, still gets one caret.
      out.append(std::max<std::size_t>(
                     1, CodePoints(pattern.substr(fault.begin, marked_end - fault.begin))),
                 '^');
      out += '\n';
    }
    if (line_end == pattern.size()) break;
    line_begin = line_end + 1;
  }
  out += "error: ";
  out += fault.words;
  return out;
}

}  // namespace

std::string DescribeRegexError(std::string_view pattern, const RegexError& error) {
  if (const auto* fault = std::get_if<PatternFault>(&error)) {
    return RenderPatternFault(pattern, *fault);
  }
  return "Compiled regex exceeds size limit of " + std::to_string(kProgramLimit) + " bytes.";
}

}  // namespace bucketcull::args
