/*
 * Answers the bus's command frames as a standard controller, copying the current condition into
 * the reply to each valid poll, and converts host axis and trigger values into the bytes that
 * condition holds.
 */
#include "maple/controller.h"

#include <cmath>

namespace vexil::maple {

namespace {

constexpr char kVersion[] = "Version 1.010,1998/09/28,315-6211-AB   ,Analog Module : The 4th Edition.5/8  +DF";
static_assert(sizeof kVersion - 1 == 80);

constexpr DeviceInfo kInfo = {
    Controller::kFunction,
    {0xFE060F00, 0, 0},
    "Dreamcast Controller",
    0x01AE,
    0x01F4,
    kVersion,
};

// Buttons the standard controller lacks (C, Z, D and the second pad) always
// read as released.
constexpr u16 kAbsentButtons = 0xF901;

// Callers clamp first: a v that rounds to 256 would wrap to 0 in the cast.
byte round_to_byte(float v) { return static_cast<byte>(std::lround(v)); }

}  // namespace

byte Controller::handle(u32 command, const u32* payload, u64 word_count, std::vector<byte>& reply) {
  switch (command) {
    case Command::device_info:
      append_device_info(reply, kInfo, false);
      return Reply::device_info;
    case Command::extended_device_info:
      append_device_info(reply, kInfo, true);
      return Reply::extended_device_info;
    case Command::reset:
    case Command::shutdown:
      return Reply::acknowledge;
    case Command::get_condition:
      // The count is tested first, so payload[0] is not read from an empty frame.
      if (word_count == 0 || payload[0] != kFunction) return Reply::function_not_supported;
      ++pad_polls;
      append_u32(reply, kFunction);
      // Buttons are active low, so the OR forces bits to released: 0x0000, everything pressed,
      // goes out as 0xF901.
      append_u16(reply, condition.buttons | kAbsentButtons);
      reply.push_back(condition.rtrigger);
      reply.push_back(condition.ltrigger);
      reply.push_back(condition.joy_x);
      reply.push_back(condition.joy_y);
      reply.push_back(condition.joy2_x);
      reply.push_back(condition.joy2_y);
      return Reply::data_transfer;
    default:
      return Reply::not_handled;
  }
}

byte axis_to_byte(float negative, float positive) {
  float v = positive - negative;
  // The clamp keeps the scaled result within a byte: -1 gives 0, 0.5 gives 191.25 and so 191, and
  // 1 gives 255.
  v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
  return round_to_byte(v * 127.5f + 127.5f);
}

byte trigger_to_byte(float value) {
  float v = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  return round_to_byte(v * 255.0f);
}

}  // namespace vexil::maple
