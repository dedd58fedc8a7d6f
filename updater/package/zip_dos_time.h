// MS-DOS date and time of zip entries, converted from and to the Windows-style times the archive API speaks.
#pragma once

#include <cstdint>

// A point in time as 100-nanosecond ticks since 1601-01-01 (the Windows FILETIME count); no time zone attached.
struct FileTime {
  uint64_t ticks = 0;
};

// Calendar fields of a time, as the Windows SYSTEMTIME record holds them.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;        // 1..12
  uint16_t day_of_week = 0;  // 0 = Sunday
  uint16_t day = 0;          // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Converts a FileTime, taken as it stands, to DOS date and time (two-second resolution).
// Returns false and leaves both outputs untouched for a time before 1980 or after 2107.
bool file_time_to_dos(const FileTime& time, uint16_t& dos_date, uint16_t& dos_time);

// Converts DOS date and time to calendar fields. Returns false for fields that name no valid date or time.
bool dos_to_system_time(uint16_t dos_date, uint16_t dos_time, SystemTime& out);

// Returns the local wall-clock time now, as a FileTime counted in local time (what the entry times record).
FileTime local_time_now();
