/* Reads DATA.BIN from the disc's ISO9660 track through the GD-ROM BIOS calls
 * and checks it: the file's last four bytes are the CRC-32 of the rest. */
#include "hw.h"

#define CMD_PIOREAD 16
#define CMD_GETTOC 19
#define MAX_FILE (64u * 1024u)

static u8 sector_buf[4 * 2048] __attribute__((aligned(32)));
static u8 file_buf[MAX_FILE] __attribute__((aligned(32)));
static u32 toc[102];

static u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

/* Sends one command and runs the drive until it is done; 0 on success. */
static int gd_run(u32 cmd, u32 params[4]) {
  s32 req = gd_send(cmd, params);
  if (req == 0) return -1;
  u32 results[4] = {0, 0, 0, 0};
  for (u32 spins = 0; spins < 10000000u; ++spins) {
    gd_main_loop();
    s32 st = gd_check(req, results);
    if (st == 2) return 0;
    if (st == -1 || st == 0) {
      say("disc: command %u failed (status %d, error %u)\n", cmd, st, results[0]);
      return -1;
    }
  }
  say("disc: command %u timed out\n", cmd);
  return -1;
}

static int read_sectors(u32 lba, u32 count, void* dst) {
  u32 params[4] = {lba + 150, count, (u32)dst, 0};
  return gd_run(CMD_PIOREAD, params);
}

/* The start of the last data track of the area that holds the file system. */
static int find_data_track(u32 disc_type, u32* lba) {
  u32 params[4] = {disc_type == 0x80 ? 1u : 0u, (u32)toc, 0, 0};
  if (gd_run(CMD_GETTOC, params) != 0) return -1;
  u32 first = (toc[99] >> 16) & 0xFF, last = (toc[100] >> 16) & 0xFF;
  if (first == 0 || last > 99 || first > last) return -1;
  for (u32 t = last; t >= first; --t) {
    u32 w = toc[t - 1];
    if ((w >> 28) == 4) {
      *lba = (w & 0xFFFFFF) - 150;
      say("disc: toc tracks %u-%u, data track %u at lba %u\n", first, last, t, *lba);
      return 0;
    }
  }
  return -1;
}

/* Looks name up in the root directory; its extent and size on success. */
static int find_file(u32 track_lba, const char* name, u32* lba, u32* size) {
  if (read_sectors(track_lba + 16, 1, sector_buf) != 0) return -1;
  if (sector_buf[0] != 1 || !mem_equal(sector_buf + 1, "CD001", 5)) {
    put_line("disc: no ISO9660 volume descriptor");
    return -1;
  }
  u32 root = le32(sector_buf + 156 + 2), root_size = le32(sector_buf + 156 + 10);
  if (root_size > sizeof sector_buf) root_size = sizeof sector_buf;
  if (read_sectors(root, (root_size + 2047) / 2048, sector_buf) != 0) return -1;
  u32 name_len = 0;
  while (name[name_len]) ++name_len;
  for (u32 p = 0; p < root_size;) {
    u32 len = sector_buf[p];
    if (len == 0) { /* records never cross a sector */
      p = (p | 2047) + 1;
      continue;
    }
    if (p + len > root_size || len < 34) break;
    u32 n = sector_buf[p + 32];
    if (n >= name_len && mem_equal(sector_buf + p + 33, name, name_len) &&
        (n == name_len || sector_buf[p + 33 + name_len] == ';')) {
      *lba = le32(sector_buf + p + 2);
      *size = le32(sector_buf + p + 10);
      return 0;
    }
    p += len;
  }
  return -1;
}

int disc_step(void) {
  gd_misc_init();
  gd_init();
  u32 drive[2] = {0, 0};
  gd_drive_status(drive);
  say("disc: drive status %u, disc type 0x%02x\n", drive[0], drive[1]);
  u32 track, lba, size;
  if (find_data_track(drive[1], &track) != 0) {
    put_line("disc: no data track");
    return -1;
  }
  if (find_file(track, "DATA.BIN", &lba, &size) != 0) {
    put_line("disc: DATA.BIN not found");
    return -1;
  }
  if (size < 4 || size > MAX_FILE) {
    say("disc: DATA.BIN has a bad size %u\n", size);
    return -1;
  }
  if (read_sectors(lba, (size + 2047) / 2048, file_buf) != 0) return -1;
  u32 want = le32(file_buf + size - 4), got = crc32(file_buf, size - 4);
  say("disc: DATA.BIN at lba %u, %u bytes, crc32 0x%x %s\n", lba, size, got,
      got == want ? "ok" : "MISMATCH");
  return got == want ? 0 : -1;
}
