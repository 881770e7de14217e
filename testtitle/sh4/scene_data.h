/* What the test title draws from frame 120 on: which scene a frame shows,
 * where each thing lies on the 640x480 screen, and every texel and colour it
 * sends. Plain C that touches nothing of the console, so that the picture
 * tests include it too and compute the colours they expect from the same
 * data, with their own arithmetic. Colours are 0xAARRGGBB. */
#ifndef TESTTITLE_SCENE_DATA_H
#define TESTTITLE_SCENE_DATA_H

/* Frames before 120 keep the still frame of the title's first version. */
#define SCENE_FIRST_FRAME 120u
#define SCENE_FRAMES 15u

enum {
  SCENE_TEXTURES,  /* every texture format, layout and upload path */
  SCENE_SHADING,   /* shading instructions, offset colour, colour clamp, flat and Gouraud */
  SCENE_FOG,       /* table and vertex fog, punch-through, translucent sorting */
  SCENE_DEPTH,     /* depth compare modes, culling, user clip, a modifier volume */
  SCENE_RTT,       /* even steps render into a texture that the odd steps draw */
  SCENE_WRITEBACK, /* a frame written back, read back and checksummed */
  SCENE_CPU_FB,    /* a picture the CPU draws through 0xA5000000, shown as it is */
  SCENE_MOVING,    /* a quad that moves 16 pixels a frame */
  SCENE_COUNT
};

static inline int scene_of(unsigned frame) {
  return frame < SCENE_FIRST_FRAME ? -1
                                   : (int)(((frame - SCENE_FIRST_FRAME) / SCENE_FRAMES) % SCENE_COUNT);
}
static inline unsigned scene_step(unsigned frame) {
  return (frame - SCENE_FIRST_FRAME) % SCENE_FRAMES;
}

#define SCENE_BACKGROUND 0xFF102040u

/* ---- Textures ------------------------------------------------------------
 * Texture formats (texture control word bits 27-29) and the test textures.
 * Each lies at its own 64-bit-view offset of video memory. */
enum { TF_ARGB1555 = 0, TF_RGB565 = 1, TF_ARGB4444 = 2, TF_YUV422 = 3, TF_PAL4 = 5, TF_PAL8 = 6 };

enum {
  TX_ARGB1555, /* twiddled */
  TX_RGB565,   /* scan order */
  TX_ARGB4444, /* twiddled */
  TX_YUV422,   /* scan order */
  TX_MIPMAP,   /* RGB565, twiddled, four levels */
  TX_PAL4,     /* palette bank 16 */
  TX_PAL8,     /* palette bank 256 */
  TX_VQ,       /* RGB565, 16 code book entries used */
  TX_DMA,      /* ARGB4444 scan order, sent by channel-2 DMA */
  TX_SQ,       /* RGB565 twiddled, sent by the store queues */
  TX_STRIDE,   /* RGB565, 96 texels a line (TEXT_CONTROL 3), 8 lines */
  TX_SHADE,    /* ARGB1555 twiddled, for the shading instructions */
  TX_WHITE,    /* RGB565 scan order, all white */
  TX_PUNCH,    /* ARGB4444 twiddled, four alpha levels */
  TX_COUNT
};

#define TEX_SIDE 8u
#define STRIDE_WIDTH 96u
#define STRIDE_TEXT_CONTROL 3u

static inline unsigned tex_offset(int t) { return 0x610000u + 0x1000u * (unsigned)t; }
static inline unsigned tex_format(int t) {
  static const unsigned char formats[TX_COUNT] = {
      TF_ARGB1555, TF_RGB565, TF_ARGB4444, TF_YUV422, TF_RGB565, TF_PAL4, TF_PAL8,
      TF_RGB565,   TF_ARGB4444, TF_RGB565, TF_RGB565, TF_ARGB1555, TF_RGB565, TF_ARGB4444};
  return formats[t];
}
static inline int tex_twiddled(int t) {
  return t == TX_ARGB1555 || t == TX_ARGB4444 || t == TX_MIPMAP || t == TX_PAL4 || t == TX_PAL8 ||
         t == TX_VQ || t == TX_SQ || t == TX_SHADE || t == TX_PUNCH;
}
static inline unsigned tex_width(int t) { return t == TX_STRIDE ? STRIDE_WIDTH : TEX_SIDE; }

/* The texture control word. */
static inline unsigned tex_tcw(int t) {
  unsigned w = (tex_format(t) << 27) | (tex_offset(t) >> 3);
  if (!tex_twiddled(t)) w |= 1u << 26;
  if (t == TX_STRIDE) w |= 1u << 25;
  if (t == TX_MIPMAP) w |= 1u << 31;
  if (t == TX_VQ) w |= 1u << 30;
  if (t == TX_PAL4) w |= 1u << 21; /* entries 16-31 */
  if (t == TX_PAL8) w |= 1u << 25; /* entries 256-511 */
  return w;
}
/* TSP bits 0-5: V size 8, U size 8 (128 for the stride texture). */
static inline unsigned tex_tsp_size(int t) { return t == TX_STRIDE ? (4u << 3) : 0u; }

/* Bytes from the offset to the full-size level of the mipmapped texture:
 * levels 1x1, 2x2 and 4x4 come first. */
#define MIP_LEVEL0 0x30u
static inline unsigned short mip_level_texel(unsigned side) {
  return side == 1 ? 0xF800u : side == 2 ? 0x07E0u : 0x001Fu;
}

/* A texel as the title stores it: the 16-bit value of the 16-bit formats
 * (for YUV422 the word at that texel: U or V in the low byte, Y above), the
 * palette index of the palette formats, and for VQ the code book entry of
 * the 2x2 block the texel lies in. */
static inline unsigned tex_texel(int t, unsigned x, unsigned y) {
  switch (t) {
    case TX_ARGB1555:
      return (((x + y) & 1) ? 0x8000u : 0) | (x * 4 + 1) << 10 | (y * 4 + 2) << 5 | ((x ^ y) * 4 + 3);
    case TX_RGB565: return (x * 4 + 3) << 11 | (y * 8 + 5) << 5 | ((x + y) * 2);
    case TX_ARGB4444: return 0xF000u | (x * 2 + 1) << 8 | (y * 2) << 4 | ((x ^ y) * 2 + 1);
    case TX_YUV422: return 0x80u | (16 + x * 24 + y * 4) << 8; /* U = V = 128 */
    case TX_MIPMAP: return (31 - x * 4) << 11 | (y * 8 + 3) << 5 | (x * 4);
    case TX_PAL4: return (x + 3 * y) & 15;
    case TX_PAL8: return ((x * 8 + y) * 3) & 255;
    case TX_VQ: return (x / 2) + 4 * (y / 2);
    case TX_DMA: return 0xF000u | (15 - x * 2) << 8 | (x + y) << 4 | (y * 2);
    case TX_SQ: return (y * 4) << 11 | (x * 8) << 5 | (31 - (x + y) * 2);
    case TX_STRIDE: return (x / 3) << 11 | (y * 8) << 5 | (x & 31);
    case TX_SHADE:
      return (x < 4 ? 0x8000u : 0) | ((x & 1) ? 0x7C00u : 0) | ((y & 1) ? 0x03E0u : 0) | 0x1Fu;
    case TX_WHITE: return 0xFFFFu;
    case TX_PUNCH: {
      static const unsigned char alpha[4] = {0x0, 0x7, 0x9, 0xF};
      return (unsigned)alpha[(x + y) & 3] << 12 | (x * 2) << 8 | 0xF0u | (y * 2);
    }
  }
  return 0;
}

/* Texel j (0-3: (0,0), (0,1), (1,0), (1,1) of the 2x2 block) of VQ code book
 * entry e; entries 16-255 are 0. */
static inline unsigned short vq_code(unsigned e, unsigned j) {
  return e < 16 ? (unsigned short)((e * 2) << 11 | (j * 16 + 7) << 5 | (31 - e * 2)) : 0;
}

/* Palette RAM, ARGB8888 (PAL_RAM_CTRL 3): the title writes entries 0-511. */
static inline unsigned palette_entry(unsigned i) {
  if (i < 256) {
    const unsigned k = i & 15;
    return 0xFF000000u | (k * 17) << 16 | ((15 - k) * 17) << 8 | (k * 5 + 40);
  }
  const unsigned k = i - 256;
  return 0xFF000000u | k << 16 | (255 - k) << 8 | ((k * 7) & 255);
}
static inline unsigned palette_base(int t) { return t == TX_PAL4 ? 16u : t == TX_PAL8 ? 256u : 0u; }

/* Index of cell (x, y) in a twiddled square: y's bits in the even places. */
static inline unsigned twiddle(unsigned x, unsigned y) {
  unsigned out = 0;
  for (unsigned b = 0; b < 10; ++b) out |= ((y >> b) & 1) << (2 * b) | ((x >> b) & 1) << (2 * b + 1);
  return out;
}

/* Where each texture is shown in SCENE_TEXTURES: a sprite from (x, y),
 * TEX_PIXELS pixels a texel, point sampled, decal. */
#define TEX_PIXELS 8u
static inline unsigned tile_x(int t) {
  return t == TX_STRIDE ? 24u : 24u + 88u * (unsigned)(t % 7);
}
static inline unsigned tile_y(int t) { return t == TX_STRIDE ? 248u : 40u + 104u * (unsigned)(t / 7); }
/* The stride texture is drawn 2 pixels a texel. */
static inline unsigned tile_pixels(int t) { return t == TX_STRIDE ? 2u : TEX_PIXELS; }

/* ---- SCENE_SHADING -------------------------------------------------------
 * 64x64 quads textured with TX_SHADE (8 pixels a texel, point sampled). The
 * translucent ones blend by source alpha over the background. */
enum { SH_DECAL, SH_MODULATE, SH_DECAL_ALPHA, SH_MODULATE_ALPHA_CLEAR, SH_MODULATE_ALPHA, SH_OFFSET, SH_QUADS };
static const struct shade_quad {
  unsigned x, y, instruction, base, offset, translucent;
} shade_quads[SH_QUADS] = {
    {24, 40, 0, 0xFF204060u, 0, 1},  {112, 40, 1, 0x00C08040u, 0, 1},
    {200, 40, 2, 0xFF30A050u, 0, 1}, {288, 40, 3, 0x00C08040u, 0, 1},
    {376, 40, 3, 0xFFC08040u, 0, 1}, {464, 40, 1, 0xFF404040u, 0x00102030u, 0},
};
#define CLAMP_X 24u
#define CLAMP_Y 144u
#define CLAMP_MAX 0xFF8090A0u /* FOG_CLAMP_MAX; the quad is white */
/* Flat (x FLAT_X) and Gouraud (x GOURAUD_X) quads, 128x96, sent as the strip
 * bottom left, top left, bottom right, top right with these colours. */
#define FLAT_X 112u
#define GOURAUD_X 264u
#define SHADE_QUAD_Y 144u
#define SHADE_QUAD_W 128u
#define SHADE_QUAD_H 96u
static const unsigned shade_corners[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};

/* ---- SCENE_FOG -----------------------------------------------------------*/
#define FOG_RAM_COLOUR 0x00C0A080u  /* FOG_COL_RAM; the table is full fog throughout */
#define FOG_VERT_COLOUR 0x00405060u /* FOG_COL_VERT */
/* 64x64 quads at y 40: table fog (base green), vertex fog with offset alpha
 * 255 and with 0 (TX_WHITE modulated by base green). */
#define FOG_TABLE_X 24u
#define FOG_VERTEX_X 112u
#define FOG_NONE_X 200u
#define FOG_Y 40u
#define FOG_BASE 0xFF00FF00u
/* Punch-through: TX_PUNCH as a sprite at (288, 40), 8 pixels a texel,
 * against PT_ALPHA_REF. */
#define PUNCH_X 288u
#define PUNCH_Y 40u
#define PUNCH_REF 0x80u
/* Translucent quads sent nearest first; each is opaque red, green, blue. */
static const struct sort_quad {
  unsigned x0, y0, x1, y1, colour;
  float z;
} sort_quads[3] = {
    {40, 160, 168, 256, 0xFFFF0000u, 3.0f},
    {100, 200, 228, 296, 0xFF00FF00u, 2.0f},
    {160, 240, 288, 336, 0xFF0000FFu, 1.0f},
};

/* ---- SCENE_DEPTH ---------------------------------------------------------
 * A grey quad at depth 2 (x 24-280, y 40-136), then four quads (y 88-184,
 * the upper half over the grey one) with a depth and a compare mode. */
#define DEPTH_REF_COLOUR 0xFF808080u
static const struct depth_quad {
  unsigned x0, mode, colour;
  float z;
} depth_quads[4] = {
    {40, 4, 0xFFFF0000u, 3.0f},  /* greater */
    {104, 4, 0xFF00FF00u, 1.0f}, /* greater */
    {168, 1, 0xFF0000FFu, 1.0f}, /* less */
    {232, 0, 0xFFFFFFFFu, 3.0f}, /* never */
};
#define DEPTH_QUAD_W 48u
/* Triangles 96 pixels wide at y 200-296: cull mode, and whether they are
 * clockwise as seen on the screen. */
static const struct cull_triangle {
  unsigned x0, mode, clockwise, colour;
} cull_triangles[4] = {
    {24, 2, 1, 0xFFFF0000u},
    {136, 2, 0, 0xFF00FF00u},
    {248, 3, 1, 0xFF0000FFu},
    {360, 3, 0, 0xFFFFFF00u},
};
#define CULL_Y 200u
#define CULL_SIDE 96u
/* User clip rectangles in tiles (x0, y0, x1, y1 inclusive) and the quads
 * (x 24-200 and 248-424, y 320-448) drawn inside and outside them. */
static const struct clip_quad {
  unsigned tiles[4], x0, x1, mode, colour;
} clip_quads[2] = {
    {{2, 11, 4, 12}, 24, 200, 2, 0xFF00FFFFu},
    {{9, 11, 11, 12}, 248, 424, 3, 0xFFFF00FFu},
};
#define CLIP_Y0 320u
#define CLIP_Y1 448u

/* ---- SCENE_RTT -----------------------------------------------------------
 * The texture render: a 64x64 RGB565 picture of four 32x32 quadrants, into
 * a scan-order texture; the next frame shows it as a 128x128 sprite. */
#define RTT_OFFSET 0x700000u
#define RTT_SIDE 64u
static const unsigned rtt_quadrants[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
#define RTT_SPRITE_X 256u
#define RTT_SPRITE_Y 176u

/* ---- SCENE_WRITEBACK -----------------------------------------------------
 * Four 160x16 bands across the top; the title reads the first 16 lines of
 * the framebuffer back at step WRITEBACK_STEP and prints their CRC-32. */
static const unsigned writeback_bands[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
#define WRITEBACK_LINES 16u
#define WRITEBACK_STEP 5u

/* ---- SCENE_CPU_FB --------------------------------------------------------
 * An RGB565 picture at 32-bit-view offset 0x400000, drawn by the CPU 32
 * lines a frame during SCENE_WRITEBACK. */
#define CPU_FB_OFFSET 0x400000u
static inline unsigned short cpu_pixel(unsigned x, unsigned y) {
  return (unsigned short)(((x >> 4) & 31) << 11 | ((y >> 3) & 63) << 5 | ((x + y) & 31));
}

/* ---- SCENE_MOVING --------------------------------------------------------*/
#define MOVING_COLOUR 0xFFFFC000u
#define MOVING_Y 200u
#define MOVING_SIDE 64u
static inline unsigned moving_x(unsigned step) { return 32u + 16u * step; }

#endif
