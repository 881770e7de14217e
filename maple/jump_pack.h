// vexil::maple::JumpPack: the vibration device. The title's vibration
// conditions become effects for the host's rumble and haptics.
#pragma once
#include <functional>
#include <vector>

#include "maple/device.h"
#include "sh4/types.h"

namespace vexil::maple {

class JumpPack final : public Device {
 public:
  static constexpr u32 kFunction = 0x00010000;

  struct Effect {
    float intensity = 0;  // 0 to 1
    s32 duration_ms = 0;
    byte frequency = 0;   // the condition's frequency byte, passed on unchanged
    bool continuous = false;
  };

  u32 function_code() const override { return kFunction; }
  byte handle(u32 command, const u32* payload, u64 word_count, std::vector<byte>& reply) override;

  // Decodes a condition word into an effect and passes it to effect_hook.
  void set_condition(u32 condition);

  std::function<void(const Effect&)> effect_hook;
  u32 last_condition = 0;
  byte auto_stop = 19;  // effect length in quarter seconds, minus one
  u64 effects = 0;
  u64 block_reads = 0;
  u64 block_writes = 0;
};

}  // namespace vexil::maple
