/* The picture: a 640x480 RGB565 double-buffered frame, a background plane,
 * and every frame a display list sent through the store queues (an opaque
 * triangle strip, a textured sprite whose 16x16 texture goes to video memory
 * by channel-2 DMA, a translucent quad), then a render start. From frame 120
 * on the scenes of scenes.c take over. */
#include "hw.h"

/* Video memory, in the offsets of the 32-bit view (frame buffers, the
 * tile accelerator's areas) and of the 64-bit view (the texture). */
#define ISP_BASE 0x100000u
#define ISP_LIMIT 0x17FF00u
#define BG_OFFSET 0x17FF00u
#define OL_BASE 0x180000u
#define OL_LIMIT 0x1C0000u
#define REGION_ARRAY 0x1C0000u
#define TEX_OFFSET 0x600000u
#define TILES_X 20
#define TILES_Y 15

static u16 texture[16 * 16] __attribute__((aligned(32)));
static int sq_next;

u32 fbits(float f) {
  union {
    float f;
    u32 u;
  } v = {f};
  return v.u;
}

/* One 32-byte parameter through a store queue: fill it, then flush it to the
 * tile accelerator with PREF. The two queues alternate. */
void ta_send(const u32 w[8]) {
  volatile u32* sq = (volatile u32*)(0xE0000000u | (TA_FIFO & 0x03FFFFE0u) | (sq_next << 5));
  for (int i = 0; i < 8; ++i) sq[i] = w[i];
  __asm__ volatile("pref @%0" : : "r"(sq) : "memory");
  sq_next ^= 1;
}

static void background(void) {
  volatile u32* bg = (volatile u32*)(VRAM32 + BG_OFFSET);
  bg[0] = 0x90800000u; /* ISP: always pass, gouraud */
  bg[1] = 0x20800000u; /* TSP: one/zero, no fog */
  bg[2] = 0;           /* no texture */
  static const float xy[3][2] = {{0, 0}, {640, 0}, {0, 480}};
  for (int i = 0; i < 3; ++i) {
    bg[3 + 4 * i] = fbits(xy[i][0]);
    bg[4 + 4 * i] = fbits(xy[i][1]);
    bg[5 + 4 * i] = fbits(0.0001f);
    bg[6 + 4 * i] = 0xFF102040u;
  }
  REG32(PVR_ISP_BACKGND_D) = fbits(0.0001f);
  REG32(PVR_ISP_BACKGND_T) = (1u << 24) | (((BG_OFFSET - ISP_BASE) >> 2) << 3);
}

void pvr_init(void) {
  say("pvr: core id 0x%x\n", REG32(PVR_ID));
  REG32(PVR_FB_R_CTRL) = 0x5;             /* display on, RGB565 */
  REG32(PVR_FB_R_SIZE) = (1u << 20) | (479u << 10) | 319u;
  REG32(PVR_FB_R_SOF1) = FB_OFFSET(0);
  REG32(PVR_FB_W_CTRL) = 1;               /* render RGB565 */
  REG32(PVR_FB_W_LINESTRIDE) = 640 * 2 / 8;
  REG32(PVR_FB_X_CLIP) = 639u << 16;
  REG32(PVR_FB_Y_CLIP) = 479u << 16;
  REG32(QACR0) = ((TA_FIFO >> 26) & 7) << 2;
  REG32(QACR1) = ((TA_FIFO >> 26) & 7) << 2;
  background();
}

/* bytes (a multiple of 32, 32-byte aligned in main RAM) to the 64-bit view of
 * video memory at offset by channel-2 DMA through the texture path. */
void ch2_texture(const void* data, u32 bytes, u32 offset) {
  u32 before = ch2_done;
  REG32(DMAOR) = 0x8201;
  REG32(SAR2) = PHYS(data);
  REG32(DMATCR2) = bytes / 32;
  REG32(CHCR2) = 0x12C1; /* source increments, 32-byte units, external request */
  REG32(C2DSTAT) = TA_TEXTURE | offset;
  REG32(C2DLEN) = bytes;
  REG32(C2DST) = 1;
  for (int spins = 0; ch2_done == before && spins < 4; ++spins) wait_for_interrupt();
}

/* A 16x16 ARGB4444 checkerboard that scrolls with the frame, sent to video
 * memory by channel-2 DMA through the texture path. */
static void upload_texture(u32 frame) {
  volatile u16* t = (volatile u16*)P2(texture);
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x)
      t[y * 16 + x] = (((x + frame) ^ y) & 4) ? 0xFFF0 : 0xF00F;
  ch2_texture(texture, sizeof texture, TEX_OFFSET);
}

static void vertex(u32 pcw, float x, float y, float z, u32 argb) {
  const u32 w[8] = {pcw, fbits(x), fbits(y), fbits(z), 0, 0, argb, 0};
  ta_send(w);
}

void end_of_list(void) {
  static const u32 w[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  ta_send(w);
}

u32 uv16(float u, float v) { return (fbits(u) & 0xFFFF0000u) | (fbits(v) >> 16); }

/* The tile accelerator set up for a new display list; lists is the number
 * of lists with 16-word blocks that alloc (TA_ALLOC_CTRL) opens. */
void ta_begin(u32 alloc, u32 lists) {
  REG32(PVR_TA_GLOB_TILE_CLIP) = ((TILES_Y - 1) << 16) | (TILES_X - 1);
  REG32(PVR_TA_ALLOC_CTRL) = alloc;
  REG32(PVR_TA_ISP_BASE) = ISP_BASE;
  REG32(PVR_TA_ISP_LIMIT) = ISP_LIMIT;
  REG32(PVR_TA_OL_BASE) = OL_BASE;
  REG32(PVR_TA_OL_LIMIT) = OL_LIMIT;
  REG32(PVR_TA_NEXT_OPB_INIT) = OL_BASE + TILES_X * TILES_Y * lists * 16 * 4;
  REG32(PVR_TA_LIST_INIT) = 0x80000000u;
}

/* Renders the display list sent into the framebuffer or texture that
 * FB_W_SOF1 names. */
void render_start(u32 fb_w_sof1) {
  REG32(PVR_PARAM_BASE) = ISP_BASE;
  REG32(PVR_REGION_BASE) = REGION_ARRAY;
  REG32(PVR_FB_W_SOF1) = fb_w_sof1;
  REG32(PVR_STARTRENDER) = 1;
}

void pvr_frame(u32 frame) {
  if (frame >= 120) {
    scene_frame(frame);
    return;
  }
  upload_texture(frame);
  ta_begin(0x00000202, 2); /* 16-word blocks: opaque, translucent */

  /* Opaque: a gouraud triangle strip that slides with the frame. */
  float dx = (float)(s32)(frame & 127);
  const u32 opaque[8] = {0x80800002u, 0xC0800000u, 0x20800000u, 0, 0, 0, 0, 0};
  ta_send(opaque);
  vertex(0xE0000000u, 100 + dx, 380, 1.0f, 0xFFFF0000u);
  vertex(0xE0000000u, 200 + dx, 100, 1.0f, 0xFF00FF00u);
  vertex(0xF0000000u, 300 + dx, 380, 1.0f, 0xFF0000FFu);

  /* A textured sprite: 16x16 texels, ARGB4444, scan order, at 64-bit
   * offset TEX_OFFSET. */
  const u32 sprite[8] = {0xA0800008u, 0xC2400000u, 0x20800009u,
                         0x14000000u | (TEX_OFFSET >> 3), 0xFFFFFFFFu, 0, 0, 0};
  ta_send(sprite);
  const float x0 = 400, y0 = 120, x1 = 528, y1 = 248, z = 2.0f;
  const u32 quad1[8] = {0xF0000000u, fbits(x0), fbits(y0), fbits(z),
                        fbits(x1),   fbits(y0), fbits(z),  fbits(x1)};
  const u32 quad2[8] = {fbits(y1), fbits(z), fbits(x0), fbits(y1),
                        0,         uv16(0, 0), uv16(1, 0), uv16(1, 1)};
  ta_send(quad1);
  ta_send(quad2);
  end_of_list();

  /* Translucent: a half-transparent quad over both. */
  const u32 trans[8] = {0x82800002u, 0xC0800000u, 0x94900000u, 0, 0, 0, 0, 0};
  ta_send(trans);
  vertex(0xE0000000u, 150, 300, 3.0f, 0x80FFFFFFu);
  vertex(0xE0000000u, 150, 200, 3.0f, 0x8000FFFFu);
  vertex(0xE0000000u, 450, 300, 3.0f, 0x80FF00FFu);
  vertex(0xF0000000u, 450, 200, 3.0f, 0x80FFFF00u);
  end_of_list();

  /* Render into the buffer not on screen, then show it. */
  u32 back = frame & 1;
  render_start(FB_OFFSET(back));
  REG32(PVR_FB_R_SOF1) = FB_OFFSET(back ^ 1);
}
