/*
 * Builds the closing line of a listing from its totals, or from the search terms when the match
 * count is zero.
 */
#include "purge/summary.h"

#include "purge/size_display.h"

namespace bucketcull::purge {

std::string SummaryLine(std::uint64_t matched, Uint128 total_size, std::string_view bucket,
                        const std::optional<std::string>& prefix,
                        std::optional<std::string_view> regex_source) {
  std::string line;
  if (matched != 0) {
    line.append("Matched ").append(std::to_string(matched)).append(" objects (");
    line.append(SizeText(SelectDisplaySize(total_size))).append(")\n");
    return line;
  }
  line.append("No objects found in bucket ").append(bucket);
  if (prefix) line.append(" matching prefix ").append(*prefix);
  // The joining words depend on the prefix being present, so an empty prefix still leads to " and
  // regex ".
  if (regex_source) line.append(prefix ? " and regex " : " matching regex ").append(*regex_source);
  line.push_back('\n');
  return line;
}

}  // namespace bucketcull::purge
