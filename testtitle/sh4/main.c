/* The bundled test title: it uses the console the way a title does, one
 * serial line per step. The first lines need nothing but the CPU and the
 * serial port; the BIOS calls come after them. */
#include "hw.h"

extern char __bss_start[], __bss_end[];
void main_loop(void) __attribute__((noreturn));

static void cpu_step(void) {
  /* Integer and floating point, so that a broken core shows before the
   * devices are involved. */
  volatile u32 n = 100;
  u32 sum = 0;
  for (u32 i = 1; i <= n; ++i) sum += i;
  volatile float a = 1.5f, b = 0.25f;
  float f = a * a + b; /* 2.5 */
  u32 scaled = (u32)(s32)(f * 1000.0f); /* via s32: plainer code than a u32 cast */
  volatile u32 num = 1000000, den = 7;
  say("cpu: sum 1..100 = %u, 1.5*1.5+0.25 = %u/1000, 1000000/7 = %u\n", sum, scaled, num / den);
}

static void bios_step(void) {
  bios_sysinfo_init();
  const u8* id = bios_sysinfo_id();
  put_str("sysinfo: console id ");
  for (int i = 0; i < 8; ++i) put_hex(id[i], 2);
  put_char('\n');

  u32 offset = 0, size = 0;
  if (bios_flash_info(0, &offset, &size) == 0) {
    u8 factory[16];
    bios_flash_read(offset, factory, 16);
    say("flash: factory partition at 0x%05x, %u bytes; region %c, language %c, broadcast %c\n",
        offset, size, factory[2], factory[3], factory[4]);
  } else {
    put_line("flash: no factory partition");
  }
  if (bios_flash_info(2, &offset, &size) == 0)
    say("flash: settings partition at 0x%05x, %u bytes\n", offset, size);

  const u8* ip = (const u8*)0x8C008000u;
  char product[11];
  mem_copy(product, ip + 0x40, 10);
  product[10] = 0;
  say("boot: product %s from the initial program\n", product);
}

void cstart(void) {
  /* The floating-point mode the compiler's code expects, then a clean BSS. */
  __asm__ volatile("lds %0, fpscr" : : "r"(0x000C0000u));
  mem_set(__bss_start, 0, (u32)(__bss_end - __bss_start));
  serial_init();
  put_line("vexil test title 1.0");
  put_line("boot: stack and bss ready");
  cpu_step();
  bios_step(); /* the first BIOS call */
  if (disc_step() != 0) put_line("disc: check failed");
  irq_init();
  put_line("irq: vbr installed, vblank and timer interrupts on");
  rtc_print(rtc_seconds());
  sound_init();
  maple_init();
  card_load();
  pvr_init();
  main_loop();
}

void main_loop(void) {
  u16 last_buttons = 0xFFFF;
  for (u32 frame = 1;; ++frame) {
    u32 seen = vblank_count;
    while (vblank_count == seen) wait_for_interrupt();

    u16 buttons = maple_poll_pad();
    pvr_frame(frame);
    /* A press of A (active low) saves; holding it does not repeat. */
    if ((last_buttons & 0x0004) && !(buttons & 0x0004)) {
      say("pad: A pressed at frame %u\n", frame);
      card_save(frame, rtc_seconds());
    }
    last_buttons = buttons;

    if (frame == 1 || frame % 60 == 0)
      say("frame %u: vblanks %u, timer %u, renders %u, maple %u, ch2 %u, aica %u, arm %u\n",
          frame, vblank_count, timer_ticks, renders_done, maple_done, ch2_done, aica_irqs,
          sound_heartbeat());
  }
}
