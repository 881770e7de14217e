/*
 * Acts as the vibration pack on the bus: handle answers command frames, and set_condition turns a
 * condition word into an Effect and calls effect_hook before the reply code is returned. The
 * auto-stop value stored by a block write is what block reads report, and it caps the duration of
 * later effects. Reset and shutdown take the same path as a title's own condition.
 */
#include "maple/jump_pack.h"

#include <algorithm>
#include <cstdlib>

namespace vexil::maple {

namespace {

constexpr char kVersion[] = "Version 1.000,1998/11/10,315-6211-AH   ,Vibration Motor:1,Fm:4 - 30Hz,Pow:7     ";
static_assert(sizeof kVersion - 1 == 80);

constexpr DeviceInfo kInfo = {
    JumpPack::kFunction,
    {0x00000101, 0, 0},
    "Puru Puru Pack",
    0x00C8,
    0x0640,
    kVersion,
};

// The media information the pack reports for its vibration settings.
constexpr u32 kMediaInfo = 0x3B07E010;

}  // namespace

byte JumpPack::handle(u32 command, const u32* payload, u64 word_count, std::vector<byte>& reply) {
  // An empty frame gives false here without payload[0] being read.
  const bool function_ok = word_count >= 1 && payload[0] == kFunction;
  switch (command) {
    case Command::device_info:
      append_device_info(reply, kInfo, false);
      return Reply::device_info;
    case Command::extended_device_info:
      append_device_info(reply, kInfo, true);
      return Reply::extended_device_info;
    case Command::reset:
    case Command::shutdown:
      // A zero word decodes to intensity 0, which tells the host to stop; auto_stop keeps its
      // value.
      set_condition(0);
      return Reply::acknowledge;
    case Command::get_condition:
      if (!function_ok) return Reply::function_not_supported;
      append_u32(reply, kFunction);
      append_u32(reply, last_condition);
      return Reply::data_transfer;
    case Command::get_media_info:
      if (!function_ok) return Reply::function_not_supported;
      append_u32(reply, kFunction);
      append_u32(reply, kMediaInfo);
      return Reply::data_transfer;
    case Command::block_read:
      if (!function_ok) return Reply::function_not_supported;
      ++block_reads;
      append_u32(reply, kFunction);
      append_u32(reply, 0);
      append_u16(reply, 2);
      // Lands at reply byte 10, the same position block_write takes it from.
      append_u16(reply, auto_stop);
      return Reply::data_transfer;
    case Command::block_write:
      if (!function_ok) return Reply::function_not_supported;
      ++block_writes;
      // A shorter write is still counted and acknowledged but leaves auto_stop as it was.
      if (word_count > 2) auto_stop = static_cast<byte>(payload[2] >> 16);  // payload byte 10
      return Reply::acknowledge;
    case Command::set_condition:
      if (word_count < 2 || payload[0] != kFunction) return Reply::function_not_supported;
      set_condition(payload[1]);
      return Reply::acknowledge;
    default:
      return Reply::not_handled;
  }
}

void JumpPack::set_condition(u32 w) {
  ++effects;
  last_condition = w;
  const bool continuous = (w & 1) != 0;
  const int power_a = (w >> 8) & 7;
  const int power_b = (w >> 12) & 7;
  const byte frequency = static_cast<byte>(w >> 16);
  int step = 0;
  // Bit 15 wins when bit 11 is set too; with neither, the top byte is ignored and step stays 0.
  if (w & 0x8000)
    step = -static_cast<int>(w >> 24);
  else if (w & 0x0800)
    step = static_cast<int>(w >> 24);

  Effect e;
  e.intensity = std::min(1.0f, static_cast<float>(power_a + power_b) / 7.0f);
  e.duration_ms = (static_cast<s32>(auto_stop) + 1) * 250;
  e.frequency = frequency;
  e.continuous = continuous;
  // The computed length can only shorten the auto-stop time. With the default auto_stop,
  // 0x02140F00 has power 7, step 2 and frequency 20, so 7 * 2000 / 20 = 700 ms replaces 5000.
  // Frequency 0, or a continuous effect without a step, keeps the auto-stop time.
  if (frequency != 0 && (step != 0 || !continuous)) {
    const int a = step != 0 ? std::abs(step) : 1;
    const double g = std::max(power_a, power_b) * (a * 1000.0) / frequency;
    if (g <= e.duration_ms) e.duration_ms = static_cast<s32>(g);
  }
  if (effect_hook) effect_hook(e);
}

}  // namespace vexil::maple
