/* A save file on the memory card in port 0, sub-slot 0: the card's own file
 * system (root block 255, allocation table 254, directory from 253 down),
 * written with Maple block writes of 128 bytes and read back. */
#include "hw.h"
#include "maple.h"

/* Keeps a one-block save file on the card, finding it by name in the directory block and reporting
   each outcome as text. Loading checks the format, finds the entry and prints the text of its
   block. Saving reuses that block or claims a free one, builds file, entry and table in memory,
   then writes them and compares the file with a fresh read. The static buffers carry blocks
   between the helpers, so each must be loaded before a helper searches or edits it. */
#define ROOT_BLOCK 255
#define FAT_BLOCK 254
#define DIR_BLOCK 253
#define USER_BLOCKS 200
#define FAT_FREE 0xFFFC
#define FAT_LAST 0xFFFA

static const char kFileName[12] = {'V', 'E', 'X', 'I', 'L', 'T', 'S', 'T', '.', 'D', 'A', 'T'};

/* card_ready overwrites block_buf with the root block, so it has to run before a file is built
   there. */
static u8 block_buf[512], fat_buf[512], dir_buf[512], check_buf[512];

/* The bytes go out lowest first: block 253, phase 2 gives 0xFD000200, in memory 00 02 00 FD. */
static u32 location(u32 block, u32 phase) {
  /* As bytes in memory: partition, phase, block high, block low. */
  return ((block & 0xFF) << 24) | ((block >> 8) << 16) | (phase << 8);
}

static int block_read(u32 block, u8* out) {
  u32 payload[2] = {MAPLE_FN_STORAGE, location(block, 0)};
  u32 reply[131];
  int code = maple_xfer(0, MAPLE_CARD, MAPLE_BREAD, payload, 2, reply, 131);
  /* A full answer counts 130 words after the header: function, location and 128 words of data,
     which therefore start at reply[3]. */
  if (code != MAPLE_R_DATA || (reply[0] >> 24) < 130) return -1;
  mem_copy(out, &reply[3], 512);
  return 0;
}

static int block_write(u32 block, const u8* data) {
  u32 payload[34], reply[4];
  payload[0] = MAPLE_FN_STORAGE;
  /* A block goes out as four 128-byte phases; it counts as written only when each phase and the
     closing MAPLE_BSYNC return MAPLE_R_OK. */
  for (u32 phase = 0; phase < 4; ++phase) {
    payload[1] = location(block, phase);
    mem_copy(&payload[2], data + phase * 128, 128);
    if (maple_xfer(0, MAPLE_CARD, MAPLE_BWRITE, payload, 34, reply, 4) != MAPLE_R_OK) return -1;
  }
  payload[1] = location(block, 0);
  return maple_xfer(0, MAPLE_CARD, MAPLE_BSYNC, payload, 2, reply, 4) == MAPLE_R_OK ? 0 : -1;
}

static u16 get16(const u8* p) { return (u16)(p[0] | p[1] << 8); }
static void put16(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
static void put32(u8* p, u32 v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

/* The card's file checksum: CRC-16 (0x1021, initial 0) over the file. */
static u16 file_crc(const u8* p, u32 n) {
  u32 crc = 0;
  while (n--) {
    crc ^= (u32)*p++ << 8;
    /* Bits shifted past bit 15 pile up in the u32 but are never tested, and the final cast drops
       them. */
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return (u16)crc;
}

/* Two decimal digits, one per nibble: 47 becomes 0x47. v must be below 100. */
static u8 bcd(u32 v) {
  u32 tens = 0;
  while (v >= 10) {
    v -= 10;
    ++tens;
  }
  return (u8)(tens << 4 | v);
}

static int card_ready(void) {
  if (block_read(ROOT_BLOCK, block_buf) != 0) {
    put_line("vmu: no memory card");
    return 0;
  }
  for (int i = 0; i < 16; ++i)
    if (block_buf[i] != 0x55) {
      put_line("vmu: the card is not formatted");
      return 0;
    }
  return 1;
}

/* The directory slot holding our file, or -1; *free_slot gets an empty one. */
static int find_entry(int* free_slot) {
  *free_slot = -1;
  /* Searches the 16 entries of 32 bytes in dir_buf, which the caller must have read. free_slot is
     complete only when -1 is returned, as a match ends the scan early. */
  for (int i = 0; i < 16; ++i) {
    const u8* e = dir_buf + 32 * i;
    if (e[0] == 0) {
      if (*free_slot < 0) *free_slot = i;
    } else if (mem_equal(e + 4, kFileName, 12)) {
      return i;
    }
  }
  return -1;
}

/* Returns 1 when the file was found and printed, 0 when the card has none yet, -1 on failure. */
int card_load(void) {
  if (!card_ready() || block_read(DIR_BLOCK, dir_buf) != 0) return -1;
  int free_slot, slot = find_entry(&free_slot);
  if (slot < 0) {
    put_line("vmu: no VEXILTST.DAT yet");
    return 0;
  }
  u32 first = get16(dir_buf + 32 * slot + 2);
  if (first >= USER_BLOCKS || block_read(first, block_buf) != 0) {
    put_line("vmu: VEXILTST.DAT is unreadable");
    return -1;
  }
  char text[33];
  mem_copy(text, block_buf + 0x80, 32);
  text[32] = 0;
  say("vmu: found VEXILTST.DAT in block %u: %s\n", first, text);
  return 1;
}

int card_save(u32 frame, u32 rtc) {
  if (!card_ready() || block_read(FAT_BLOCK, fat_buf) != 0 || block_read(DIR_BLOCK, dir_buf) != 0)
    return -1;
  int free_slot, slot = find_entry(&free_slot);
  u32 first;
  if (slot >= 0) {
    first = get16(dir_buf + 32 * slot + 2);
  } else {
    if (free_slot < 0) return -1;
    first = USER_BLOCKS;
    /* Takes the highest free block: the test decrements b first, so the body sees 199 down to 0.
       If none is free, first keeps USER_BLOCKS, which means full. */
    for (u32 b = USER_BLOCKS; b-- > 0;)
      if (get16(fat_buf + 2 * b) == FAT_FREE) {
        first = b;
        break;
      }
    if (first >= USER_BLOCKS) {
      put_line("vmu: the card is full");
      return -1;
    }
    slot = free_slot;
  }
  if (first >= USER_BLOCKS) return -1;

  /* The file: a header (descriptions, application, no icon), then our text. */
  mem_set(block_buf, 0, 512);
  mem_copy(block_buf, "VEXIL TEST SAVE ", 16);
  mem_copy(block_buf + 0x10, "vexil bundled test title save   ", 32);
  mem_copy(block_buf + 0x30, "VEXIL-TESTTITLE ", 16);
  put32(block_buf + 0x48, 128);
  char* text = (char*)block_buf + 0x80;
  mem_copy(text, "frame ", 6);
  u32 pos = 6;
  char digits[10];
  int nd = 0;
  u32 v = frame;
  /* Digits come out last first: 120 leaves 0 with d = 12, then 2, then 1, and the loop below
     reverses them. Ten digits hold any u32. */
  do {
    u32 d = 0;
    while (v >= 10) {
      v -= 10;
      ++d;
    }
    digits[nd++] = (char)('0' + v);
    v = d;
  } while (v && nd < 10);
  while (nd > 0) text[pos++] = digits[--nd];
  put32(block_buf + 0xA0, rtc);
  /* Computed last, while its own two bytes are still zero; a later change to block_buf would make
     the checksum wrong. */
  put16(block_buf + 0x46, file_crc(block_buf, 512));

  u8* e = dir_buf + 32 * slot;
  mem_set(e, 0, 32);
  e[0] = 0x33; /* data file */
  put16(e + 2, first);
  mem_copy(e + 4, kFileName, 12);
  u32 date[7];
  rtc_date(rtc, date);
  e[16] = bcd(date[0] / 100);
  e[17] = bcd(date[0] % 100);
  /* Month, day, hour, minute, second and weekday land in e[18] to e[23]. */
  for (int i = 1; i < 7; ++i) e[17 + i] = bcd(date[i]);
  put16(e + 0x18, 1); /* one block */
  put16(fat_buf + 2 * first, FAT_LAST);

  /* Data, then table, then directory, stopping at the first failure, so a new entry never names a
     block that was not written. */
  if (block_write(first, block_buf) != 0 || block_write(FAT_BLOCK, fat_buf) != 0 ||
      block_write(DIR_BLOCK, dir_buf) != 0) {
    put_line("vmu: block write failed");
    return -1;
  }
  /* Only the data block is compared, in its own buffer so that block_buf stays intact as the
     reference. */
  if (block_read(first, check_buf) != 0 || !mem_equal(check_buf, block_buf, 512)) {
    put_line("vmu: read-back differs");
    return -1;
  }
  say("vmu: saved VEXILTST.DAT in block %u (frame %u), read back ok\n", first, frame);
  return 0;
}
