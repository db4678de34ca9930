/*
 * Turns an exact 128-bit byte count into display text: SelectDisplaySize picks the unit with
 * integer comparisons and scales the value through NearestDouble, then SizeText prints it.
 */
#include "purge/size_display.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace bucketcull::purge {
namespace {

std::string_view UnitName(SizeUnit unit) {
  static constexpr std::string_view kNames[] = {"B",   "KiB", "MiB", "GiB",
                                                "TiB", "PiB", "EiB", "ZiB"};
  // The names must stay in the order of SizeUnit, whose value is the index.
  return kNames[static_cast<int>(unit)];
}

}  // namespace

double NearestDouble(Uint128 value) {
  constexpr int kMantissaBits = 53;
  int top = -1;  // index of the highest set bit
  for (Uint128 rest = value; rest != 0; rest >>= 1) ++top;
  // Below 2^53 every integer has an exact double.
  if (top < kMantissaBits) return static_cast<double>(static_cast<std::uint64_t>(value));
  const int shift = top - (kMantissaBits - 1);
  Uint128 mantissa = value >> shift;
  const Uint128 dropped = value & ((Uint128{1} << shift) - 1);
  const Uint128 half = Uint128{1} << (shift - 1);
  // 2^53 + 1 drops exactly half with an even mantissa and stays at 2^53; 2^53 + 3 has an odd one
  // and goes up to 2^53 + 4. A carry to 2^53 is still exact.
  if (dropped > half || (dropped == half && (mantissa & 1) != 0)) ++mantissa;
  return std::ldexp(static_cast<double>(static_cast<std::uint64_t>(mantissa)), shift);
}

DisplaySize SelectDisplaySize(Uint128 bytes) {
  // Starts at ZiB and steps down: 1536 exceeds 2^10 but not 2^20, giving unit 1 and the value 1.5.
  int unit = 7;
  while (unit > 0 && bytes <= (Uint128{1} << (10 * unit))) --unit;
  return DisplaySize{std::ldexp(NearestDouble(bytes), -10 * unit), static_cast<SizeUnit>(unit)};
}

std::string SizeText(const DisplaySize& size) {
  // The largest value is below 2^58, so 24 characters hold it with two decimals.
  char digits[64];
  const int precision = size.unit == SizeUnit::kB ? 0 : 2;
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size.value,
                                       std::chars_format::fixed, precision);
  std::string text(digits, ec == std::errc() ? end : digits);
  text.push_back(' ');
  text.append(UnitName(size.unit));
  return text;
}

}  // namespace bucketcull::purge
