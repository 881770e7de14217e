/* The scenes from frame 120 on: each holds for 15 frames and shows one part
 * of what the PowerVR draws (scene_data.h has their layout and colours).
 * Every frame sends a display list through the store queues and renders it,
 * except in the CPU's own framebuffer scene. */
#include "hw.h"

/* Debian's SH-4 gcc 12 miscompiles this file at -O1 and above: it drops the
 * test of a 32-bit value loaded from memory against zero (`if (p->flag)`
 * branches on whatever T holds) and gets the bit interleave of twiddle()
 * wrong. Built as is, unoptimised, its code does what it says (checked
 * against the same functions built for the host and run under qemu-sh4). */
#pragma GCC optimize("O0")

#include "scene_data.h"

/* Tile accelerator parameter control words. */
#define PCW_END_OF_STRIP (1u << 28)
#define PCW_VERTEX 0xE0000000u
#define PCW_POLYGON 0x80000000u
#define PCW_SPRITE 0xA0000000u
#define PCW_USER_CLIP 0x20000000u
#define PCW_LIST(l) ((u32)(l) << 24)
#define PCW_CLIP(mode) ((u32)(mode) << 16)
#define PCW_TEXTURE (1u << 3)
#define PCW_OFFSET (1u << 2)
#define PCW_GOURAUD (1u << 1)
#define LIST_OPAQUE 0
#define LIST_OPAQUE_MODVOL 1
#define LIST_TRANSLUCENT 2
#define LIST_PUNCH_THROUGH 4

/* ISP/TSP word: depth compare mode, culling. */
#define ISP_DEPTH(mode) ((u32)(mode) << 29)
#define ISP_CULL(mode) ((u32)(mode) << 27)
#define DEPTH_ALWAYS 7
#define DEPTH_GEQUAL 6
/* TSP word: blending, fog, shading instruction. */
#define TSP_OPAQUE 0x20000000u      /* source one, destination zero */
#define TSP_BLEND_ALPHA 0x94000000u /* source alpha, destination one minus source alpha */
#define TSP_FOG(mode) ((u32)(mode) << 22)
#define FOG_TABLE 0
#define FOG_VERTEX 1
#define FOG_NONE 2
#define TSP_COLOUR_CLAMP (1u << 21)
#define TSP_USE_ALPHA (1u << 20)
#define TSP_INSTRUCTION(i) ((u32)(i) << 6)

#define TSP_FLAT (TSP_OPAQUE | TSP_FOG(FOG_NONE))
/* 16-word blocks for the opaque, opaque modifier, translucent and
 * punch-through lists. */
#define ALLOC_ALL 0x00020222u

static const char* const scene_names[SCENE_COUNT] = {
    "texture formats",     "shading",        "fog, punch-through and sorting",
    "depth, culling and clipping", "render to texture", "framebuffer write-back",
    "CPU framebuffer",     "moving quad"};

static void header(u32 pcw, u32 isp, u32 tsp, u32 tcw) {
  const u32 w[8] = {pcw, isp, tsp, tcw, 0, 0, 0, 0};
  ta_send(w);
}

/* A vertex of a packed-colour polygon: 32-bit u and v, base and offset. */
static void vertex(int last, float x, float y, float z, float u, float v, u32 base, u32 offset) {
  const u32 w[8] = {PCW_VERTEX | (last ? PCW_END_OF_STRIP : 0),
                    fbits(x), fbits(y), fbits(z), fbits(u), fbits(v), base, offset};
  ta_send(w);
}

/* A quad as the strip bottom left, top left, bottom right, top right, with
 * texture coordinates 0-1 across it and one colour per corner. */
static void quad4(float x0, float y0, float x1, float y1, float z, const u32 base[4], u32 offset) {
  vertex(0, x0, y1, z, 0, 1, base[0], offset);
  vertex(0, x0, y0, z, 0, 0, base[1], offset);
  vertex(0, x1, y1, z, 1, 1, base[2], offset);
  vertex(1, x1, y0, z, 1, 0, base[3], offset);
}

static void quad(float x0, float y0, float x1, float y1, float z, u32 base, u32 offset) {
  const u32 b[4] = {base, base, base, base};
  quad4(x0, y0, x1, y1, z, b, offset);
}

/* An untextured flat-coloured quad in list, drawn whatever the depth. */
static void plain_quad(int list, float x0, float y0, float x1, float y1, float z, u32 colour) {
  header(PCW_POLYGON | PCW_LIST(list), ISP_DEPTH(DEPTH_ALWAYS), TSP_FLAT, 0);
  quad(x0, y0, x1, y1, z, colour, 0);
}

/* A textured sprite over (x0, y0)-(x1, y1), the whole texture across it,
 * decal, point sampled. tsp_size is the TSP's U and V size bits. */
static void sprite(int list, u32 tcw, u32 tsp_size, float x0, float y0, float x1, float y1) {
  const u32 w8[8] = {PCW_SPRITE | PCW_LIST(list) | PCW_TEXTURE, ISP_DEPTH(DEPTH_ALWAYS),
                     TSP_FLAT | tsp_size, tcw, 0xFFFFFFFFu, 0, 0, 0};
  ta_send(w8);
  const float z = 2.0f;
  const u32 a[8] = {PCW_VERTEX | PCW_END_OF_STRIP, fbits(x0), fbits(y0), fbits(z),
                    fbits(x1), fbits(y0), fbits(z), fbits(x1)};
  const u32 b[8] = {fbits(y1), fbits(z), fbits(x0), fbits(y1), 0, uv16(0, 0), uv16(1, 0), uv16(1, 1)};
  ta_send(a);
  ta_send(b);
}

/* Texture t from (x, y), px pixels a texel. */
static void texture_sprite(int list, int t, u32 x, u32 y, u32 px) {
  sprite(list, tex_tcw(t), tex_tsp_size(t), (float)x, (float)y, (float)(x + tex_width(t) * px),
         (float)(y + TEX_SIDE * px));
}

/* ---- Textures ------------------------------------------------------------ */

static u8 dma_buffer[TEX_SIDE * TEX_SIDE * 2] __attribute__((aligned(32)));

/* The bytes of texture t, written through the 64-bit view (P2), except
 * those sent by DMA and the store queues. */
static void put_texel16(u32 offset, u32 index, u32 value) {
  ((volatile u16*)(VRAM64 + offset))[index] = (u16)value;
}

static void write_square(int t, u32 offset) {
  for (u32 y = 0; y < TEX_SIDE; ++y)
    for (u32 x = 0; x < TEX_SIDE; ++x)
      put_texel16(offset, tex_twiddled(t) ? twiddle(x, y) : y * TEX_SIDE + x, tex_texel(t, x, y));
}

static void sq_texture(int t) {
  u16 texels[TEX_SIDE * TEX_SIDE];
  for (u32 y = 0; y < TEX_SIDE; ++y)
    for (u32 x = 0; x < TEX_SIDE; ++x) texels[twiddle(x, y)] = (u16)tex_texel(t, x, y);
  /* Both queues to the 64-bit view of video memory, a burst of 32 bytes at a
   * time, then back to the tile accelerator. */
  const u32 dest = 0x04000000u | tex_offset(t);
  REG32(QACR0) = ((dest >> 26) & 7) << 2;
  REG32(QACR1) = ((dest >> 26) & 7) << 2;
  const u32* words = (const u32*)texels;
  for (u32 burst = 0; burst < sizeof texels / 32; ++burst) {
    const u32 a = dest + 32 * burst;
    volatile u32* sq = (volatile u32*)(0xE0000000u | (a & 0x03FFFFE0u));
    for (int i = 0; i < 8; ++i) sq[i] = words[8 * burst + i];
    __asm__ volatile("pref @%0" : : "r"(sq) : "memory");
  }
  REG32(QACR0) = ((TA_FIFO >> 26) & 7) << 2;
  REG32(QACR1) = ((TA_FIFO >> 26) & 7) << 2;
}

static void upload_textures(void) {
  for (int t = 0; t < TX_COUNT; ++t) {
    const u32 o = tex_offset(t);
    switch (t) {
      case TX_MIPMAP:
        for (u32 side = 1, at = 6; side < TEX_SIDE; at += 2 * side * side, side *= 2)
          for (u32 i = 0; i < side * side; ++i) put_texel16(o + at, i, mip_level_texel(side));
        write_square(t, o + MIP_LEVEL0);
        break;
      case TX_PAL4:
      case TX_PAL8: {
        volatile u8* p = (volatile u8*)(VRAM64 + o);
        u8 bytes[TEX_SIDE * TEX_SIDE] = {0};
        for (u32 y = 0; y < TEX_SIDE; ++y)
          for (u32 x = 0; x < TEX_SIDE; ++x) {
            const u32 i = twiddle(x, y), v = tex_texel(t, x, y);
            if (t == TX_PAL8) bytes[i] = (u8)v;
            else bytes[i / 2] |= (u8)(v << (4 * (i & 1))); /* the first texel in the low nibble */
          }
        const u32 n = t == TX_PAL8 ? TEX_SIDE * TEX_SIDE : TEX_SIDE * TEX_SIDE / 2;
        for (u32 i = 0; i < n; i += 2) ((volatile u16*)p)[i / 2] = (u16)(bytes[i] | bytes[i + 1] << 8);
        break;
      }
      case TX_VQ: {
        for (u32 e = 0; e < 256; ++e)
          for (u32 j = 0; j < 4; ++j) put_texel16(o, 4 * e + j, vq_code(e, j));
        u8 index[16];
        for (u32 by = 0; by < 4; ++by)
          for (u32 bx = 0; bx < 4; ++bx) index[twiddle(bx, by)] = (u8)tex_texel(t, 2 * bx, 2 * by);
        for (u32 i = 0; i < 16; i += 2) put_texel16(o + 2048, i / 2, index[i] | index[i + 1] << 8);
        break;
      }
      case TX_DMA: {
        u16* d = (u16*)P2(dma_buffer);
        for (u32 y = 0; y < TEX_SIDE; ++y)
          for (u32 x = 0; x < TEX_SIDE; ++x) d[y * TEX_SIDE + x] = (u16)tex_texel(t, x, y);
        ch2_texture(dma_buffer, sizeof dma_buffer, o);
        break;
      }
      case TX_SQ: sq_texture(t); break;
      case TX_STRIDE:
        for (u32 y = 0; y < TEX_SIDE; ++y)
          for (u32 x = 0; x < STRIDE_WIDTH; ++x) put_texel16(o, y * STRIDE_WIDTH + x, tex_texel(t, x, y));
        break;
      default: write_square(t, o); break;
    }
  }
}

/* Registers the scenes share, set once: the palette, the fog unit, the
 * clamp, the punch-through reference and the stride. */
static void scene_registers(void) {
  REG32(PVR_PAL_RAM_CTRL) = 3; /* ARGB8888 */
  for (u32 i = 0; i < 512; ++i) REG32(PVR_PALETTE_RAM + 4 * i) = palette_entry(i);
  REG32(PVR_FOG_COL_RAM) = FOG_RAM_COLOUR;
  REG32(PVR_FOG_COL_VERT) = FOG_VERT_COLOUR;
  REG32(PVR_FOG_DENSITY) = 0xFF07;
  for (u32 i = 0; i < 128; ++i) REG32(PVR_FOG_TABLE + 4 * i) = 0xFFFF; /* full fog at every depth */
  REG32(PVR_FOG_CLAMP_MAX) = CLAMP_MAX;
  REG32(PVR_FOG_CLAMP_MIN) = 0;
  REG32(PVR_PT_ALPHA_REF) = PUNCH_REF;
  REG32(PVR_TEXT_CONTROL) = STRIDE_TEXT_CONTROL;
}

/* ---- The scenes' display lists ------------------------------------------ */

static void textures_list(void) {
  for (int t = 0; t <= TX_STRIDE; ++t) texture_sprite(LIST_OPAQUE, t, tile_x(t), tile_y(t), tile_pixels(t));
  end_of_list();
}

static void shading_lists(void) {
  const struct shade_quad* q = shade_quads;
  for (int i = 0; i < SH_QUADS; ++i) {
    if (q[i].translucent) continue;
    header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE) | PCW_TEXTURE | PCW_OFFSET, ISP_DEPTH(DEPTH_ALWAYS),
           TSP_FLAT | TSP_INSTRUCTION(q[i].instruction), tex_tcw(TX_SHADE));
    quad((float)q[i].x, (float)q[i].y, (float)(q[i].x + 64), (float)(q[i].y + 64), 2, q[i].base, q[i].offset);
  }
  header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE), ISP_DEPTH(DEPTH_ALWAYS), TSP_FLAT | TSP_COLOUR_CLAMP, 0);
  quad(CLAMP_X, CLAMP_Y, CLAMP_X + 64, CLAMP_Y + 64, 2, 0xFFFFFFFFu, 0);
  for (int gouraud = 0; gouraud < 2; ++gouraud) {
    const float x = (float)(gouraud ? GOURAUD_X : FLAT_X);
    header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE) | (gouraud ? PCW_GOURAUD : 0), ISP_DEPTH(DEPTH_ALWAYS), TSP_FLAT, 0);
    quad4(x, SHADE_QUAD_Y, x + SHADE_QUAD_W, SHADE_QUAD_Y + SHADE_QUAD_H, 2, shade_corners, 0);
  }
  end_of_list();

  for (int i = 0; i < SH_QUADS; ++i) {
    if (!q[i].translucent) continue;
    header(PCW_POLYGON | PCW_LIST(LIST_TRANSLUCENT) | PCW_TEXTURE, ISP_DEPTH(DEPTH_GEQUAL),
           TSP_BLEND_ALPHA | TSP_FOG(FOG_NONE) | TSP_USE_ALPHA | TSP_INSTRUCTION(q[i].instruction),
           tex_tcw(TX_SHADE));
    quad((float)q[i].x, (float)q[i].y, (float)(q[i].x + 64), (float)(q[i].y + 64), 2, q[i].base, 0);
  }
  end_of_list();
}

static void fog_lists(void) {
  header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE), ISP_DEPTH(DEPTH_ALWAYS), TSP_OPAQUE | TSP_FOG(FOG_TABLE), 0);
  quad(FOG_TABLE_X, FOG_Y, FOG_TABLE_X + 64, FOG_Y + 64, 2, FOG_BASE, 0);
  for (int fogged = 1; fogged >= 0; --fogged) {
    const float x = (float)(fogged ? FOG_VERTEX_X : FOG_NONE_X);
    header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE) | PCW_TEXTURE | PCW_OFFSET, ISP_DEPTH(DEPTH_ALWAYS),
           TSP_OPAQUE | TSP_FOG(FOG_VERTEX) | TSP_INSTRUCTION(1), tex_tcw(TX_WHITE));
    quad(x, FOG_Y, x + 64, FOG_Y + 64, 2, FOG_BASE, fogged ? 0xFF000000u : 0);
  }
  end_of_list();

  /* Translucent, nearest first: drawn as sorted, the nearest is on top. */
  for (int i = 0; i < 3; ++i) {
    const struct sort_quad* s = &sort_quads[i];
    header(PCW_POLYGON | PCW_LIST(LIST_TRANSLUCENT), ISP_DEPTH(DEPTH_GEQUAL),
           TSP_BLEND_ALPHA | TSP_FOG(FOG_NONE) | TSP_USE_ALPHA, 0);
    quad((float)s->x0, (float)s->y0, (float)s->x1, (float)s->y1, s->z, s->colour, 0);
  }
  end_of_list();

  texture_sprite(LIST_PUNCH_THROUGH, TX_PUNCH, PUNCH_X, PUNCH_Y, TEX_PIXELS);
  end_of_list();
}

static void depth_lists(void) {
  header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE), ISP_DEPTH(DEPTH_ALWAYS), TSP_FLAT, 0);
  quad(24, 40, 280, 136, 2, DEPTH_REF_COLOUR, 0);
  for (int i = 0; i < 4; ++i) {
    const struct depth_quad* d = &depth_quads[i];
    header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE), ISP_DEPTH(d->mode), TSP_FLAT, 0);
    quad((float)d->x0, 88, (float)(d->x0 + DEPTH_QUAD_W), 184, d->z, d->colour, 0);
  }
  for (int i = 0; i < 4; ++i) {
    const struct cull_triangle* c = &cull_triangles[i];
    const float x0 = (float)c->x0, x1 = x0 + CULL_SIDE, y0 = CULL_Y, y1 = CULL_Y + CULL_SIDE;
    header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE), ISP_DEPTH(DEPTH_ALWAYS) | ISP_CULL(c->mode), TSP_FLAT, 0);
    /* Bottom left, top left, bottom right runs clockwise on the screen. */
    vertex(0, x0, y1, 2, 0, 0, c->colour, 0);
    vertex(0, c->clockwise ? x0 : x1, c->clockwise ? y0 : y1, 2, 0, 0, c->colour, 0);
    vertex(1, c->clockwise ? x1 : x0, c->clockwise ? y1 : y0, 2, 0, 0, c->colour, 0);
  }
  for (int i = 0; i < 2; ++i) {
    const struct clip_quad* c = &clip_quads[i];
    const u32 clip[8] = {PCW_USER_CLIP, 0, 0, 0, c->tiles[0], c->tiles[1], c->tiles[2], c->tiles[3]};
    ta_send(clip);
    header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE) | PCW_CLIP(c->mode), ISP_DEPTH(DEPTH_ALWAYS), TSP_FLAT, 0);
    quad((float)c->x0, CLIP_Y0, (float)c->x1, CLIP_Y1, 2, c->colour, 0);
  }
  end_of_list();

  /* A modifier volume: one closed triangle pair over the right of the screen. */
  header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE_MODVOL), 1u << 29 /* inside the last volume */, 0, 0);
  static const float tri[2][9] = {{440, 200, 2, 620, 200, 2, 440, 400, 2},
                                  {620, 200, 2, 620, 400, 2, 440, 400, 2}};
  for (int i = 0; i < 2; ++i) {
    const u32 a[8] = {PCW_VERTEX | (i ? PCW_END_OF_STRIP : 0), fbits(tri[i][0]), fbits(tri[i][1]),
                      fbits(tri[i][2]), fbits(tri[i][3]), fbits(tri[i][4]), fbits(tri[i][5]),
                      fbits(tri[i][6])};
    const u32 b[8] = {fbits(tri[i][7]), fbits(tri[i][8]), 0, 0, 0, 0, 0, 0};
    ta_send(a);
    ta_send(b);
  }
  end_of_list();
}

static void rtt_picture_list(void) {
  for (u32 q = 0; q < 4; ++q) {
    const float x = (float)(q & 1) * 32, y = (float)(q >> 1) * 32;
    plain_quad(LIST_OPAQUE, x, y, x + 32, y + 32, 2, rtt_quadrants[q]);
  }
  end_of_list();
}

/* The texture render, RGB565 in scan order, 64x64, drawn twice its size. */
static void rtt_display_list(void) {
  sprite(LIST_OPAQUE, (TF_RGB565 << 27) | (1u << 26) | (RTT_OFFSET >> 3), (3u << 3) | 3u,
         RTT_SPRITE_X, RTT_SPRITE_Y, RTT_SPRITE_X + 2 * RTT_SIDE, RTT_SPRITE_Y + 2 * RTT_SIDE);
  end_of_list();
}

static void writeback_list(void) {
  for (u32 i = 0; i < 4; ++i)
    plain_quad(LIST_OPAQUE, (float)(160 * i), 0, (float)(160 * (i + 1)), WRITEBACK_LINES, 2, writeback_bands[i]);
  end_of_list();
}

/* The quad leans back (its top is farther than its bottom), so that the
 * scene is a 3D one and frame interpolation takes it. */
static void moving_list(u32 step) {
  const float x0 = (float)moving_x(step), x1 = x0 + MOVING_SIDE;
  const float y0 = MOVING_Y, y1 = MOVING_Y + MOVING_SIDE, top = 1.0f, bottom = 1.5f;
  header(PCW_POLYGON | PCW_LIST(LIST_OPAQUE), ISP_DEPTH(DEPTH_ALWAYS), TSP_FLAT, 0);
  vertex(0, x0, y1, bottom, 0, 0, MOVING_COLOUR, 0);
  vertex(0, x0, y0, top, 0, 0, MOVING_COLOUR, 0);
  vertex(0, x1, y1, bottom, 0, 0, MOVING_COLOUR, 0);
  vertex(1, x1, y0, top, 0, 0, MOVING_COLOUR, 0);
  end_of_list();
}

/* ---- Frame steps --------------------------------------------------------- */

static u16 rgb565(u32 argb) {
  return (u16)(((argb >> 19) & 31) << 11 | ((argb >> 10) & 63) << 5 | ((argb >> 3) & 31));
}

static u8 readback[640 * WRITEBACK_LINES * 2] __attribute__((aligned(4)));

/* The first lines of the frame just rendered, read back through the 32-bit
 * view once the render is done (renders_done has moved on from before),
 * against the bands as drawn. */
static void check_writeback(u32 frame, u32 fb, u32 before) {
  for (int spins = 0; renders_done == before && spins < 8; ++spins) wait_for_interrupt();
  const volatile u32* src = (const volatile u32*)(VRAM32 + fb);
  u32* dst = (u32*)readback;
  for (u32 i = 0; i < sizeof readback / 4; ++i) dst[i] = src[i];
  u16 expected[640];
  for (u32 x = 0; x < 640; ++x) expected[x] = rgb565(writeback_bands[x / 160]);
  u32 want = 0;
  {
    static u8 lines[sizeof readback] __attribute__((aligned(4)));
    for (u32 y = 0; y < WRITEBACK_LINES; ++y) mem_copy(lines + y * 1280, expected, 1280);
    want = crc32(lines, sizeof lines);
  }
  const u32 got = crc32(readback, sizeof readback);
  say("pvr: frame %u written back: crc32 0x%08x over %u lines, %s\n", frame, got, WRITEBACK_LINES,
      got == want ? "as drawn" : "not as drawn");
}

/* 32 lines of the CPU's picture, the 32 of a write-back scene's step, so
 * that the picture is whole when its own scene shows it: at once, the
 * 153,600 stores would hold the title up for frames. Optimised, unlike the
 * rest of the file; the picture tests check every pixel of its first line. */
__attribute__((optimize("O2"))) static void cpu_framebuffer(u32 step) {
  volatile u32* fb = (volatile u32*)(VRAM32 + CPU_FB_OFFSET);
  for (u32 y = 32 * step; y < 32 * step + 32; ++y)
    for (u32 x = 0; x < 640; x += 2) fb[(y * 640 + x) / 2] = cpu_pixel(x, y) | (u32)cpu_pixel(x + 1, y) << 16;
}

void scene_frame(u32 frame) {
  static int registers_set;
  const int scene = scene_of(frame);
  const u32 step = scene_step(frame);
  if (!registers_set) {
    scene_registers();
    registers_set = 1;
  }
  if (step == 0) {
    say("scene %u (%s) at frame %u, vblank %u\n", (u32)scene, scene_names[scene], frame, vblank_count);
    if (scene == SCENE_TEXTURES) upload_textures();
  }

  if (scene == SCENE_CPU_FB) {
    /* No render: the display reads what the CPU drew (one field of it, as
     * the display runs interlaced). */
    REG32(PVR_FB_R_SOF1) = CPU_FB_OFFSET;
    return;
  }

  ta_begin(ALLOC_ALL, 4);
  const int to_texture = scene == SCENE_RTT && (step & 1) == 0;
  switch (scene) {
    case SCENE_TEXTURES: textures_list(); break;
    case SCENE_SHADING: shading_lists(); break;
    case SCENE_FOG: fog_lists(); break;
    case SCENE_DEPTH: depth_lists(); break;
    case SCENE_RTT:
      if (to_texture) rtt_picture_list();
      else rtt_display_list();
      break;
    case SCENE_WRITEBACK: writeback_list(); break;
    default: moving_list(step); break;
  }

  if (to_texture) {
    /* A 64x64 RGB565 render into the texture; the screen keeps its picture. */
    REG32(PVR_FB_W_LINESTRIDE) = RTT_SIDE * 2 / 8;
    REG32(PVR_FB_X_CLIP) = (RTT_SIDE - 1) << 16;
    REG32(PVR_FB_Y_CLIP) = (RTT_SIDE - 1) << 16;
    render_start(RTT_OFFSET | 0x01000000u);
    return;
  }
  REG32(PVR_FB_W_LINESTRIDE) = 640 * 2 / 8;
  REG32(PVR_FB_X_CLIP) = 639u << 16;
  REG32(PVR_FB_Y_CLIP) = 479u << 16;
  const u32 back = frame & 1, before = renders_done;
  render_start(FB_OFFSET(back));
  if (scene == SCENE_WRITEBACK && step == WRITEBACK_STEP) check_writeback(frame, FB_OFFSET(back), before);
  if (scene == SCENE_WRITEBACK) cpu_framebuffer(step);
  REG32(PVR_FB_R_SOF1) = FB_OFFSET(back ^ 1);
}
