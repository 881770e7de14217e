/* The BIOS calls: each vector in low RAM holds the address of a routine that
 * takes its arguments in r4-r6 and the function number in r7. */
#include "hw.h"

typedef s32 (*bios_fn)(u32 r4, u32 r5, u32 r6, u32 r7);

#define VEC_SYSINFO 0x8C0000B0u
#define VEC_FLASH 0x8C0000B8u
#define VEC_GDROM 0x8C0000BCu

static s32 call(u32 vector, u32 r4, u32 r5, u32 r6, u32 r7) {
  bios_fn fn = (bios_fn)REG32(vector);
  return fn(r4, r5, r6, r7);
}

int bios_sysinfo_init(void) { return call(VEC_SYSINFO, 0, 0, 0, 0); }

const u8* bios_sysinfo_id(void) { return (const u8*)call(VEC_SYSINFO, 0, 0, 0, 3); }

int bios_flash_info(u32 partition, u32* offset, u32* size) {
  u32 info[2];
  s32 r = call(VEC_FLASH, partition, (u32)info, 0, 0);
  *offset = info[0];
  *size = info[1];
  return r;
}

int bios_flash_read(u32 offset, void* dst, u32 count) {
  return call(VEC_FLASH, offset, (u32)dst, count, 1);
}

/* GD-ROM functions: r6 = 0 selects the drive, r6 = -1 the misc group. */
s32 gd_send(u32 cmd, void* params) { return call(VEC_GDROM, cmd, (u32)params, 0, 0); }
s32 gd_check(s32 request, u32 results[4]) {
  return call(VEC_GDROM, (u32)request, (u32)results, 0, 1);
}
void gd_main_loop(void) { call(VEC_GDROM, 0, 0, 0, 2); }
void gd_init(void) { call(VEC_GDROM, 0, 0, 0, 3); }
void gd_drive_status(u32 out[2]) { call(VEC_GDROM, (u32)out, 0, 0, 4); }
void gd_misc_init(void) { call(VEC_GDROM, 0, 0, 0xFFFFFFFFu, 0); }
