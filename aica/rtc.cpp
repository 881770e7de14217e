/*
 * Splits one 32-bit count of seconds across two 16-bit registers and merges each written half into
 * it; the low half has to go first, because a high-half write clears the enable.
 */
#include "aica/rtc.h"

namespace vexil::aica {

u32 Rtc::read(u32 a, u32) {
  switch (a & 0xFF) {
    case 0: return seconds >> 16;
    case 4: return seconds & 0xFFFF;
    case 8: return write_enable;
    default: return 0;
  }
}

void Rtc::write(u32 a, u32 value, u32) {
  switch (a & 0xFF) {
    case 0:
      if (write_enable) {
        seconds = ((value & 0xFFFF) << 16) | (seconds & 0xFFFF);
        write_enable = 0;
      }
      break;
    case 4:
      if (write_enable) seconds = (seconds & 0xFFFF0000) | (value & 0xFFFF);
      break;
    case 8:
      write_enable = value & 1;
      break;
    default:
      break;
  }
}

}  // namespace vexil::aica
