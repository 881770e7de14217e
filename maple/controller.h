// vexil::maple::Controller: the standard controller, answering the title's
// condition polls with the state the driver gives it once per frame.
#pragma once
#include <vector>

#include "maple/device.h"
#include "sh4/types.h"

namespace vexil::maple {

// The controller's state for one frame. Buttons are active low (a 0 bit is a
// pressed button); triggers run 0 (released) to 255; sticks 0-255, 0x80 at rest.
struct ControllerCondition {
  u16 buttons = 0xFFFF;
  byte rtrigger = 0;
  byte ltrigger = 0;
  byte joy_x = 0x80;
  byte joy_y = 0x80;
  byte joy2_x = 0x80;
  byte joy2_y = 0x80;
  bool operator==(const ControllerCondition&) const = default;
};

class Controller final : public Device {
 public:
  static constexpr u32 kFunction = 0x01000000;

  u32 function_code() const override { return kFunction; }
  byte handle(u32 command, const u32* payload, u64 word_count, std::vector<byte>& reply) override;

  ControllerCondition condition;
  u64 pad_polls = 0;
};

// Host input to condition bytes. axis_to_byte maps positive - negative,
// clamped to [-1, 1], onto 0..255 (0 gives 128); trigger_to_byte maps [0, 1]
// onto 0..255. Both round halves away from zero.
byte axis_to_byte(float negative, float positive);
byte trigger_to_byte(float value);

}  // namespace vexil::maple
