/* The title's own exception vectors and interrupt handling: Holly's three
 * levels (vertical blank at 6; Maple, DMA, render and list ends at 4; the
 * AICA at 4 through the external bank) and timer channel 0 at 100 Hz. */
#include "hw.h"

extern char vbr_table[];

volatile u32 vblank_count, timer_ticks, maple_done, renders_done, ch2_done, g2_done;
volatile u32 aica_irqs, list_ends;

static void holly_normal(void) {
  u32 st = REG32(ISTNRM);
  u32 mine = st & (IRQ_VBLANK_IN | IRQ_RENDER_VIDEO | IRQ_MAPLE_END | IRQ_CH2_END |
                   IRQ_G2_CH0_END | IRQ_OPAQUE_END | IRQ_TRANS_END | 0x6u);
  REG32(ISTNRM) = mine; /* a 1 clears the bit */
  if (mine & IRQ_VBLANK_IN) ++vblank_count;
  if (mine & IRQ_RENDER_VIDEO) ++renders_done;
  if (mine & IRQ_MAPLE_END) ++maple_done;
  if (mine & IRQ_CH2_END) ++ch2_done;
  if (mine & IRQ_G2_CH0_END) ++g2_done;
  if (mine & (IRQ_OPAQUE_END | IRQ_TRANS_END)) ++list_ends;
  if (REG32(ISTEXT) & IRQEXT_AICA) {
    u32 pending = REG32(AICA_MCIPD) & REG32(AICA_MCIEB);
    REG32(AICA_MCIRE) = pending; /* the cause goes, so does the line */
    if (pending & 0x20) ++aica_irqs;
  }
}

void irq_dispatch(u32 intevt) {
  switch (intevt) {
    case 0x320: /* Holly level 6 */
    case 0x360: /* level 4 */
    case 0x3A0: /* level 2 */
      holly_normal();
      break;
    case 0x400: /* timer channel 0 underflow */
      REG16(TCR0) = REG16(TCR0) & ~0x100;
      ++timer_ticks;
      break;
    default:
      break;
  }
}

void exception_fatal(u32 expevt, u32 spc) {
  say("exc: EXPEVT 0x%03x at 0x%x; stopping\n", expevt, spc);
  for (;;) __asm__ volatile("sleep");
}

void irq_init(void) {
  __asm__ volatile("ldc %0, vbr" : : "r"(vbr_table));
  /* Acknowledge whatever the boot left pending, then route the sources. */
  REG32(ISTNRM) = 0xFFFFFFFFu;
  REG32(IML6NRM) = IRQ_VBLANK_IN;
  REG32(IML4NRM) = IRQ_RENDER_VIDEO | IRQ_MAPLE_END | IRQ_CH2_END | IRQ_G2_CH0_END |
                   IRQ_OPAQUE_END | IRQ_TRANS_END;
  REG32(IML4EXT) = IRQEXT_AICA;
  REG32(IML2NRM) = 0;
  /* Timer 0: peripheral clock / 4 = 12.5 MHz, 125000 counts = 10 ms. */
  REG8(TSTR) = 0;
  REG32(TCOR0) = 125000 - 1;
  REG32(TCNT0) = 125000 - 1;
  REG16(TCR0) = 0x0020; /* underflow interrupt on, prescaler 0 */
  REG16(IPRA) = (REG16(IPRA) & 0x0FFF) | (5u << 12);
  REG8(TSTR) = 1;
  /* Interrupts on: IMASK 0, BL clear, privileged, register bank 0. */
  u32 sr;
  __asm__ volatile("stc sr, %0" : "=r"(sr));
  sr = (sr & ~0x100000F0u) & ~0x20000000u;
  __asm__ volatile("ldc %0, sr" : : "r"(sr));
}

/* SLEEP until the next interrupt; a well-behaved title idles this way. */
void wait_for_interrupt(void) { __asm__ volatile("sleep"); }
