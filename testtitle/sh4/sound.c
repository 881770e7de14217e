/* Sound: the ARM7 program goes into sound RAM by G2 DMA while the ARM7 is
 * held; released, it plays its tone and signals back by the AICA's SH-4
 * interrupt. */
#include "hw.h"

extern const u8 arm_program[], arm_program_end[];

u32 sound_heartbeat(void) { return REG32(SOUND_RAM + ARM_HEARTBEAT); }

void sound_init(void) {
  u32 size = (u32)(arm_program_end - arm_program);
  u32 len = (size + 31) & ~31u;
  REG32(AICA_ARMRST) = 1; /* hold the ARM7 while its program changes */
  REG32(SOUND_RAM + ARM_HEARTBEAT) = 0;

  u32 before = g2_done;
  REG32(G2_EN) = 0;
  REG32(G2_STAG) = SOUND_RAM_PHYS;
  REG32(G2_STAR) = PHYS(arm_program);
  REG32(G2_LEN) = len | 0x80000000u; /* disable the channel at the end */
  REG32(G2_DIR) = 0;
  REG32(G2_TSEL) = 0;
  REG32(G2_EN) = 1;
  REG32(G2_ST) = 1;
  for (int spins = 0; g2_done == before && spins < 1000; ++spins) wait_for_interrupt();
  if (g2_done == before) {
    put_line("sound: G2 DMA did not finish");
    return;
  }
  if (!mem_equal((const void*)SOUND_RAM, arm_program, size)) {
    put_line("sound: sound RAM does not hold the program");
    return;
  }
  say("sound: %u-byte ARM7 program in sound RAM by G2 DMA\n", size);

  REG32(AICA_MCIRE) = 0x7FF;
  REG32(AICA_MCIEB) = 0x20; /* the ARM7's request reaches us */
  u32 irqs = aica_irqs;
  REG32(AICA_ARMRST) = 0;
  for (int spins = 0; aica_irqs == irqs && spins < 1000; ++spins) wait_for_interrupt();
  if (aica_irqs == irqs) {
    put_line("sound: the ARM7 never signalled");
    return;
  }
  say("sound: ARM7 running, tone keyed on, heartbeat %u\n", sound_heartbeat());
}
