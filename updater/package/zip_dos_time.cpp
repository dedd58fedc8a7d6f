// DOS date/time conversions with the civil-calendar arithmetic done here, so no time zone sneaks in.
#include "updater/package/zip_dos_time.h"

#include <ctime>

namespace {

// FileTime counts 100-nanosecond ticks, ten million per second.
constexpr uint64_t ticks_per_second = 10000000ull;
constexpr int64_t days_1601_to_1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March 1, so January and February belong to the previous year and the leap
  // day ends it.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: mp numbers months from March (0 = March, 10 = January), and the year
// is moved up again for January and February.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

unsigned days_in_month(int64_t year, unsigned month) {
  static const unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 is a leap year, 2100 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1..12 before indexing; dos_to_system_time checks it before calling.
  return month == 2 && leap ? 29 : lengths[month - 1];
}

}  // namespace

bool file_time_to_dos(const FileTime& time, uint16_t& dos_date, uint16_t& dos_time) {
  const uint64_t seconds = time.ticks / ticks_per_second;
  // Whole seconds only; leftover ticks are dropped.
  const int64_t days = static_cast<int64_t>(seconds / 86400) - days_1601_to_1970;
  const unsigned second_of_day = static_cast<unsigned>(seconds % 86400);
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  // The year must fit the 7-bit DOS field (0..127 above 1980); this is checked before either
  // output is written, so a false return leaves both untouched.
  if (year < 1980 || year > 2107) return false;
  // Example: 2024-03-15 gives (44 << 9) | (3 << 5) | 15.
  dos_date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  // Seconds are stored halved, so 12:34:57 becomes hour 12, minute 34, field 28, and reads back as
  // 12:34:56.
  dos_time = static_cast<uint16_t>(((second_of_day / 3600) << 11) | (((second_of_day / 60) % 60) << 5) |
                                   ((second_of_day % 60) / 2));
  return true;
}

bool dos_to_system_time(uint16_t dos_date, uint16_t dos_time, SystemTime& out) {
  const int64_t year = 1980 + (dos_date >> 9);
  const unsigned month = (dos_date >> 5) & 0x0f;
  const unsigned day = dos_date & 0x1f;
  const unsigned hour = dos_time >> 11;
  const unsigned minute = (dos_time >> 5) & 0x3f;
  const unsigned second = (dos_time & 0x1f) * 2;
  // The month test comes first, so days_in_month only sees 1..12; February 29 passes only in leap
  // years.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // The five-bit hour field and the doubled seconds field can hold 24..31 and 60..62, which are
  // rejected here.
  if (hour > 23 || minute > 59 || second > 59) return false;
  out.year = static_cast<uint16_t>(year);
  out.month = static_cast<uint16_t>(month);
  out.day = static_cast<uint16_t>(day);
  // DOS years start at 1980, so the day count is positive; e.g. 1980-01-01 is day 3652, 3652 % 7 =
  // 5, (5 + 11) % 7 = 2, a Tuesday.
  out.day_of_week = static_cast<uint16_t>((days_from_civil(year, month, day) % 7 + 11) % 7);  // 1970-01-01: Thursday
  out.hour = static_cast<uint16_t>(hour);
  out.minute = static_cast<uint16_t>(minute);
  out.second = static_cast<uint16_t>(second);
  out.milliseconds = 0;
  return true;
}

FileTime local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The local calendar fields are turned into ticks as if they were UTC, so the result counts
  // local wall-clock time since 1601 and file_time_to_dos keeps the local hour.
  localtime_r(&now, &local);
  const int64_t days = days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday)) +
                       days_1601_to_1970;
  const int64_t seconds = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return FileTime{static_cast<uint64_t>(seconds) * ticks_per_second};
}
