/* The AICA's real-time clock: seconds since 1950-01-01 00:00, read as two
 * 16-bit halves (the high half again, in case the low one wrapped). */
#include "hw.h"

u32 rtc_seconds(void) {
  for (;;) {
    u32 hi = REG32(RTC_HIGH) & 0xFFFF;
    u32 lo = REG32(RTC_LOW) & 0xFFFF;
    if ((REG32(RTC_HIGH) & 0xFFFF) == hi) return hi << 16 | lo;
  }
}

static int leap(u32 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void rtc_date(u32 seconds, u32 out[7]) {
  static const u8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  u32 days = seconds / 86400, rest = seconds % 86400;
  out[3] = rest / 3600;
  out[4] = rest / 60 % 60;
  out[5] = rest % 60;
  out[6] = (days + 6) % 7; /* 1950-01-01 was a Sunday */
  u32 y = 1950;
  while (days >= (leap(y) ? 366u : 365u)) days -= leap(y++) ? 366 : 365;
  u32 m = 0;
  while (m < 11) {
    u32 len = kDays[m] + (m == 1 && leap(y));
    if (days < len) break;
    days -= len;
    ++m;
  }
  out[0] = y;
  out[1] = m + 1;
  out[2] = days + 1;
}

void rtc_print(u32 seconds) {
  u32 d[7];
  rtc_date(seconds, d);
  say("rtc: %u seconds since 1950: %u-%02u-%02u %02u:%02u:%02u\n", seconds, d[0], d[1], d[2], d[3],
      d[4], d[5]);
}
