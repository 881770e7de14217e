#include "maple/device.h"

#include <cstring>

namespace vexil::maple {

namespace {

// The console maker's licence statement, the same on every device.
constexpr char kLicence[] = "Produced By or Under License From SEGA ENTERPRISES,LTD.";
static_assert(sizeof kLicence - 1 == 55);

void append_padded(std::vector<byte>& out, const char* text, size_t width) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > width) n = width;
  out.insert(out.end(), text, text + n);
  out.insert(out.end(), width - n, ' ');
}

}  // namespace

void append_device_info(std::vector<byte>& reply, const DeviceInfo& info, bool extended) {
  append_u32(reply, info.function_code);
  for (u32 w : info.function_data) append_u32(reply, w);
  reply.push_back(0xFF);  // area code: every region
  reply.push_back(0);     // connector direction
  append_padded(reply, info.product_name, 30);
  append_padded(reply, kLicence, 60);
  append_u16(reply, info.standby_current);
  append_u16(reply, info.max_current);
  if (extended) append_padded(reply, info.version, 80);
}

}  // namespace vexil::maple
