// Host face of the runtime's clock and of SystemTimeToFileTime.
#include "host_state.h"

#include <chrono>

namespace {

const auto process_start = std::chrono::steady_clock::now();

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Days from 1 January 1601 to the given date of the Gregorian calendar.
std::int64_t days_since_1601(int year, int month, int day) {
  std::int64_t y = year - 1601;
  std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += days_in_month(year, m);
  return days + day - 1;
}

}  // namespace

long platform_clock() {
  if (host::manual_clock) return host::manual_now;
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - process_start)
                               .count());
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > days_in_month(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999) {
    host::last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  std::int64_t seconds = days_since_1601(st->wYear, st->wMonth, st->wDay) * 86400 +
                         st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  auto ticks = static_cast<std::uint64_t>((seconds * 1000 + st->wMilliseconds) * 10000);
  ft->dwLowDateTime = static_cast<DWORD>(ticks);
  ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}
