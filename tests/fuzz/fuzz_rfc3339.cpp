// RFC 3339 dates of credential expiry: any text gives an instant or none,
// and an instant, written again in UTC with every digit of its fraction,
// reads back as the same instant, so offsets, leap seconds and fractions are
// all taken the same way as the plain form.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "s3/credentials/parsing.h"

namespace {

using bucketcull::s3::SystemTime;

// "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ", or nothing for a year of more or less
// than four digits.
std::string FormatUtc(SystemTime instant) {
  using namespace std::chrono;
  const sys_days day = floor<days>(instant);
  const year_month_day date(day);
  const hh_mm_ss<nanoseconds> time(duration_cast<nanoseconds>(instant - day));
  if (int(date.year()) < 0 || int(date.year()) > 9999) return "";
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%09lldZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto instant = bucketcull::s3::ParseRfc3339(input);
  // The ends of the clock's range stand for every instant beyond them.
  if (!instant || *instant == SystemTime::max() || *instant == SystemTime::min()) return 0;
  const std::string again = FormatUtc(*instant);
  if (again.empty()) return 0;
  FUZZ_CHECK(bucketcull::s3::ParseRfc3339(again) == instant, input);
  return 0;
}
