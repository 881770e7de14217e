/* Maple bus frames: commands, reply codes, addresses and functions. */
#ifndef TESTTITLE_MAPLE_H
#define TESTTITLE_MAPLE_H
#include "hw.h"

#define MAPLE_DEVINFO 1
#define MAPLE_GETCOND 9
#define MAPLE_BREAD 11
#define MAPLE_BWRITE 12
#define MAPLE_BSYNC 14
#define MAPLE_R_DEVINFO 5
#define MAPLE_R_OK 7
#define MAPLE_R_DATA 8
#define MAPLE_PAD 0x20  /* port 0, main device */
#define MAPLE_CARD 0x01 /* port 0, sub-slot 0 */
#define MAPLE_FN_CONTROLLER 0x01000000u
#define MAPLE_FN_STORAGE 0x02000000u

/* One frame to port/recipient; the reply (header first) into reply. The
 * reply code, or -1 when no device answered. */
int maple_xfer(u32 port, u32 recipient, u32 cmd, const u32* payload, u32 n, u32* reply,
               u32 reply_max);
#endif
