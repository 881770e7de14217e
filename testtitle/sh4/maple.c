/* The Maple bus by DMA: one command frame per transfer, the reply read from
 * its receive buffer after the DMA-end interrupt. */
#include "hw.h"
#include "maple.h"

/* Builds one command frame in table, starts the DMA, sleeps until it ends and copies the answer
   out of recv. Start-up asks the pad and the card to identify themselves this way, and pad polling
   takes the same path. Both buffers serve every transfer, so one must end before the next begins. */
static u32 table[40] __attribute__((aligned(32)));
static u32 recv[136] __attribute__((aligned(32)));

int maple_xfer(u32 port, u32 recipient, u32 cmd, const u32* payload, u32 n, u32* reply,
               u32 reply_max) {
  /* Uncached aliases: the DMA sees these stores and the CPU sees the reply, with no cache flush. */
  volatile u32* t = (volatile u32*)P2(table);
  volatile u32* r = (volatile u32*)P2(recv);
  if (n > 34 || reply_max > 136) return -1;
  t[0] = 0x80000000u | (port << 16) | n;
  t[1] = PHYS(recv);
  t[2] = (n << 24) | ((port << 6) << 16) | (recipient << 8) | cmd;
  for (u32 i = 0; i < n; ++i) t[3 + i] = payload[i];
  /* Without this preset, an unanswered transfer would return the previous reply. */
  r[0] = 0xFFFFFFFFu;
  REG32(MDSTAR) = PHYS(table);
  REG32(MDST) = 1;
  while (REG32(MDST) & 1) wait_for_interrupt();
  u32 header = r[0];
  if (header == 0xFFFFFFFFu) return -1; /* nobody there */
  u32 words = header >> 24;
  /* words leaves out the header: with reply_max 4, a count of 130 becomes 3 and reply[0] to
     reply[3] are filled. */
  if (words + 1 > reply_max) words = reply_max - 1;
  for (u32 i = 0; i <= words; ++i) reply[i] = r[i];
  return (int)(header & 0xFF);
}

void maple_init(void) {
  REG32(MDTSEL) = 0; /* started by software, not every frame */
  REG32(MDEN) = 1;
  u32 info[29];
  for (u32 slot = 0; slot < 2; ++slot) {
    u32 recipient = slot == 0 ? MAPLE_PAD : MAPLE_CARD;
    int code = maple_xfer(0, recipient, MAPLE_DEVINFO, 0, 0, info, 29);
    if (code != MAPLE_R_DEVINFO) {
      say("maple: port 0 %s: none (reply %d)\n", slot == 0 ? "main" : "sub 0", code);
      continue;
    }
    char name[31];
    mem_copy(name, (const u8*)&info[1] + 18, 30);
    name[30] = 0;
    for (int i = 29; i >= 0 && name[i] == ' '; --i) name[i] = 0;
    say("maple: port 0 %s: %s, function 0x%x\n", slot == 0 ? "main" : "sub 0", name, info[1]);
  }
}

u16 maple_poll_pad(void) {
  u32 fn = MAPLE_FN_CONTROLLER, reply[4];
  /* Pad buttons are active low, so 0xFFFF reads as nothing pressed. */
  if (maple_xfer(0, MAPLE_PAD, MAPLE_GETCOND, &fn, 1, reply, 4) != MAPLE_R_DATA) return 0xFFFF;
  return (u16)(reply[2] & 0xFFFF);
}
