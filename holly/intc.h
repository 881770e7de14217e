// vexil::holly::Intc: Holly's interrupt controller. Every device outside the
// SH-4 raises and clears numbered interrupts here; three status words and
// nine masks drive the SH-4 controller's external levels 6, 4 and 2.
#pragma once
#include "mem/mmio.h"
#include "sh4/onchip/intc.h"
#include "sh4/types.h"

namespace vexil::holly {

// 0-31: ISTNRM bit n; 32-63: ISTEXT bit n-32; 64-95: ISTERR bit n-64.
namespace HollyInterrupt {
inline constexpr u32 render_video = 0;
inline constexpr u32 render_isp = 1;
inline constexpr u32 render_tsp = 2;
inline constexpr u32 vblank_in = 3;
inline constexpr u32 vblank_out = 4;
inline constexpr u32 hblank = 5;
inline constexpr u32 yuv_end = 6;
inline constexpr u32 opaque_list_end = 7;
inline constexpr u32 opaque_modifier_list_end = 8;
inline constexpr u32 translucent_list_end = 9;
inline constexpr u32 translucent_modifier_list_end = 10;
inline constexpr u32 maple_dma_end = 12;
inline constexpr u32 gdrom_dma_end = 14;
inline constexpr u32 g2_dma_end = 15;  // + channel 0-3
inline constexpr u32 ch2_dma_end = 19;
inline constexpr u32 punch_through_list_end = 21;
inline constexpr u32 external_aica = 33;
inline constexpr u32 g2_dma_illegal_address = 79;
}  // namespace HollyInterrupt

class Intc final : public mem::MmioHandler {
 public:
  static constexpr u32 kBase = 0x005F6900u;
  static constexpr u32 kEnd = 0x005F6940u;
  static constexpr u32 kIstnrm = 0x005F6900u;
  static constexpr u32 kIstext = 0x005F6904u;
  static constexpr u32 kIsterr = 0x005F6908u;
  static constexpr u32 kIml2nrm = 0x005F6910u;
  static constexpr u32 kIml4nrm = 0x005F6920u;
  static constexpr u32 kIml6nrm = 0x005F6930u;

  explicit Intc(sh4::Intc* sh4_intc) : sh4_intc_(sh4_intc) {}

  void raise(u32 interrupt);
  void clear(u32 interrupt);
  bool is_raised(u32 interrupt) const;
  void reset();

  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  u32 istnrm = 0;
  u32 istext = 0;
  u32 isterr = 0;
  u32 iml2nrm = 0, iml2ext = 0, iml2err = 0;
  u32 iml4nrm = 0, iml4ext = 0, iml4err = 0;
  u32 iml6nrm = 0, iml6ext = 0, iml6err = 0;

 private:
  u32& status(u32 interrupt) {
    return interrupt <= 31 ? istnrm : interrupt > 63 ? isterr : istext;
  }
  void update_outputs();

  sh4::Intc* sh4_intc_;
};

}  // namespace vexil::holly
