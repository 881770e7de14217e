/* Lines to the SH-4 serial port, the title's log. Each byte waits for room
 * in the transmit FIFO, then the FIFO flags are cleared as the port wants. */
#include <stdarg.h>

#include "hw.h"

void serial_init(void) {
  REG16(SCSCR2) = 0;          /* stop while configuring */
  REG16(SCFCR2) = 0x06;       /* reset both FIFOs */
  REG16(SCSMR2) = 0;          /* 8N1, peripheral clock / 1 */
  REG8(SCBRR2) = 1;           /* 1.5625 Mbit/s at 50 MHz */
  REG16(SCFCR2) = 0;
  REG16(SCSCR2) = 0x20;       /* transmitter on */
}

void put_char(char c) {
  while ((REG16(SCFSR2) & 0x20) == 0) {
  }
  REG8(SCFTDR2) = (u8)c;
  REG16(SCFSR2) = REG16(SCFSR2) & ~0x60;
}

void put_str(const char* s) {
  while (*s) put_char(*s++);
}

void put_line(const char* s) {
  put_str(s);
  put_char('\n');
}

void put_hex(u32 v, int digits) {
  for (int i = digits - 1; i >= 0; --i) put_char("0123456789abcdef"[(v >> (4 * i)) & 15]);
}

void put_dec(u32 v) {
  /* Subtracting powers of ten keeps division out of the log path: at most
   * nine subtractions a digit, whatever the value. */
  static const u32 kPowers[10] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                  10000u,      1000u,      100u,      10u,      1u};
  char buf[10];
  for (int i = 0; i < 10; ++i) {
    const u32 p = kPowers[i];
    char d = '0';
    while (v >= p) {
      v -= p;
      ++d;
    }
    buf[i] = d;
  }
  int i = 0;
  while (i < 9 && buf[i] == '0') ++i;
  for (; i < 10; ++i) put_char(buf[i]);
}

void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      put_char(*p);
      continue;
    }
    int width = 8, padded = 0;
    ++p;
    if (*p == '0') {
      width = p[1] - '0';
      padded = 1;
      p += 2;
    }
    switch (*p) {
      case 's': put_str(va_arg(ap, const char*)); break;
      case 'u': {
        u32 v = va_arg(ap, u32);
        if (padded)
          for (u32 lim = 10; width > 1; --width, lim *= 10)
            if (v < lim) put_char('0');
        put_dec(v);
        break;
      }
      case 'd': {
        s32 v = va_arg(ap, s32);
        if (v < 0) {
          put_char('-');
          v = -v;
        }
        put_dec((u32)v);
        break;
      }
      case 'x': put_hex(va_arg(ap, u32), width); break;
      case 'c': put_char((char)va_arg(ap, int)); break;
      case '%': put_char('%'); break;
      default: put_char('?'); break;
    }
  }
  va_end(ap);
}
