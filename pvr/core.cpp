/*
 * Guest writes enter through Core::write and write_block and are split by address into parameter
 * blocks, YUV data, texture words and registers. Parameter blocks pass through ta_block to
 * TaFifo::push, which stores them and walks their control words, calling back into Core when a
 * list ends. A render start hands the gathered words to a hook and schedules an event whose
 * handler raises the done interrupts. The words stay until the fifo is reset, so a second render
 * start without a reset hands over the earlier words again. Register values share one array, which
 * the TA and YUV paths also update as they advance.
 */
#include "pvr/core.h"

#include <cstdio>

#include "pvr/ta_parameters.h"

namespace vexil::pvr {

namespace {

// Parameter types (control word bits 29-31).
enum : u32 {
  kParamEndOfList = 0,
  kParamUserTileClip = 1,
  kParamObjectListSet = 2,
  kParamPolygon = 4,
  kParamSprite = 5,
  kParamVertex = 7,
};

// Indexed by list type, so the order must follow the numbering 0 to 4.
constexpr u32 kListEndInterrupt[kListTypes] = {
    holly::HollyInterrupt::opaque_list_end,
    holly::HollyInterrupt::opaque_modifier_list_end,
    holly::HollyInterrupt::translucent_list_end,
    holly::HollyInterrupt::translucent_modifier_list_end,
    holly::HollyInterrupt::punch_through_list_end,
};

constexpr u32 kVramView64 = 0x04000000u;

}  // namespace

// ---- TaFifo ----

TaFifo::TaFifo() {
  words.reserve(kReservedWords);
  reset();
}

// Only the stream position, the words and the per-list counts start again; blocks, unexpected,
// dropped_words and the once-only drop message carry on across resets.
void TaFifo::reset() {
  list = kNoList;
  state = 0;
  for (ListCounts& c : lists) c = ListCounts{};
  words.clear();  // keeps the capacity: the steady state does not allocate
}

// A dropped block is still parsed below, so list-end interrupts keep coming after the bound is
// reached.
void TaFifo::push(const u32 w[8]) {
  ++blocks;
  if (words.size() + 8 <= max_words) [[likely]] {
    words.insert(words.end(), w, w + 8);
  } else {
    dropped_words += 8;
    if (!drop_reported_) {
      drop_reported_ = true;
      std::fprintf(stderr,
                   "pvr: more than %zu TA parameter words since the last TA reset; "
                   "further words are dropped\n",
                   max_words);
    }
  }

  // Second halves of 64-byte parameters carry no control word.
  switch (state) {
    // The early return matters: w[0] is plain data in such a block and, read as a control word,
    // could end the list.
    case 4: state = 1; return;
    case 5:
    case 6: state = 2; return;
    case 7: state = 3; return;
    default: break;
  }

  const u32 pcw = w[0];
  const u32 list_bits = (pcw >> 24) & 7;
  switch (pcw >> 29) {
    case kParamEndOfList: {
      // With no list open, the end block's own bits 24-26 name the list, so an empty list still
      // gets its interrupt; values 5 to 7 raise nothing.
      const u32 ending = list != kNoList ? list : list_bits;
      // Closed before the callback runs, so code called from it finds no open list.
      list = kNoList;
      state = 0;
      if (ending < kListTypes) {
        ++lists[ending].ends;
        if (list_end_callback) list_end_callback(ending);
      }
      return;
    }
    case kParamUserTileClip:
    case kParamObjectListSet:
      if (ListCounts* c = open_counts()) ++c->parameters;
      return;
    case kParamPolygon: {
      // Only the first header after an end of list chooses the list; later headers' list bits are
      // ignored until the next end.
      if (list == kNoList) list = list_bits;
      ListCounts* c = open_counts();
      if (c) ++c->parameters;
      if (list & 1) {  // modifier-volume list
        if (c) ++c->modvols;
        state = 3;
        return;
      }
      if (c) ++c->polygons;
      // 1 or 2 by the vertices' size; 4 or 5 while the header's second half
      // is still to come.
      const u32 vertices = polygon_vertex_takes_64_bytes(pcw) ? 2 : 1;
      // Intensity colour with a texture and two volumes gives vertices = 2 and a 64-byte header,
      // so state 5; the next block turns that into 2.
      state = polygon_header_takes_64_bytes(pcw) ? vertices + 3 : vertices;
      return;
    }
    case kParamSprite: {
      if (list == kNoList) list = list_bits;
      if (ListCounts* c = open_counts()) {
        ++c->sprites;
        ++c->parameters;
      }
      state = 2;
      return;
    }
    case kParamVertex: {
      if (ListCounts* c = open_counts()) {
        ++c->vertices;
        ++c->parameters;
      }
      // State 1 vertices are complete in this block, 2 and 3 wait for a second one. State 0 means
      // no header came first; the vertex is then taken as 32 bytes.
      switch (state) {
        case 1: break;
        case 2: state = 6; break;
        case 3: state = 7; break;
        default: ++unexpected; break;
      }
      return;
    }
    default:  // 3 and 6 are reserved
      ++unexpected;
      return;
  }
}

// ---- Core ----

Core::Core(sched::Scheduler& scheduler, holly::Intc& intc, Spg& spg, mem::DcMemory& memory)
    : scheduler_(scheduler), intc_(intc), spg_(spg), memory_(memory) {
  render_event = scheduler_.add_event("pvr-render", [this](u64, u64) { on_render_done(); });
  fifo.list_end_callback = [this](u32 list_type) { list_end(list_type); };
  // Set through reg() because write_register ignores writes to ID and REVISION.
  reg(ID) = 0x17FD11DBu;
  reg(REVISION) = 0x00000011u;
  reg(SOFTRESET) = 0x00000007u;
  fifo.reset();
}

u32 Core::read(u32 address, u32 /*size*/) {
  if (address >= kRegBase && address < kRegEnd) return reg(address);
  return 0;
}

void Core::write(u32 address, u32 value, u32 /*size*/) {
  if (address >= kTaBase && address < kYuvBase) {
    // The word's index alone completes a block, whatever the access size.
    const u32 i = (address >> 2) & 7;
    // Word 7 sends the block, so words 0 to 6 must be written before it. Address 0x1000003C gives
    // 15 & 7 = 7.
    staging[i] = value;
    if (i == 7) ta_block(staging);
  } else if (address >= kYuvBase && address < kTexBase) {
    yuv_write(value);
  } else if (address >= kTexBase && address < kTaEnd) {
    ++counters.texture_words;
    memory_.write32((address & 0x00FFFFFCu) | kVramView64, value);
  } else if (address >= kRegBase && address < kRegEnd) {
    write_register(address & ~3u, value);
  }
}

// A parameter block bypasses staging, so a block partly written word by word stays pending; the
// other ranges become eight word writes in rising order.
void Core::write_block(u32 address, const u32 words[8]) {
  if (address >= kTaBase && address < kYuvBase) {
    ta_block(words);
    return;
  }
  for (u32 i = 0; i < 8; ++i) write(address + 4 * i, words[i], 4);
}

void Core::ta_block(const u32 w[8]) {
  if (!first_ta_seen) {
    first_ta_seen = true;
    if (first_ta_data_hook) first_ta_data_hook();
  }
  fifo.push(w);
  counters.ta_chunks = fifo.blocks;
  if (ta_block_hook) ta_block_hook();
  // Advances 32 bytes even for a block the fifo dropped. ta_block_hook has already run and saw the
  // previous value.
  reg(TA_ITP_CURRENT) += 32;
}

void Core::list_end(u32 list_type) {
  if (list_type < kListTypes) intc_.raise(kListEndInterrupt[list_type]);
}

void Core::write_register(u32 address, u32 value) {
  switch (address) {
    case ID:
    case REVISION:
    case TA_YUV_TEX_CNT:
      return;
    case SOFTRESET:
      reg(address) = value;
      if (value & 1) fifo.reset();
      return;
    case STARTRENDER:
      // The written value is neither tested nor stored: any write starts a render.
      start_render();
      return;
    case FB_R_CTRL: {
      const u32 old = reg(address);
      reg(address) = value;
      // Passed on only when the bit flips, because set_pixel_clock restarts the current scan line.
      if ((old ^ value) & kFbPixelClockBit) spg_.set_pixel_clock((value & kFbPixelClockBit) != 0);
      return;
    }
    case FB_R_SOF1:
      reg(address) = value & 0x00FFFFFCu;
      ++counters.frame_swaps;
      return;
    case FB_R_SOF2:
      reg(address) = value & 0x00FFFFFCu;
      return;
    case FB_W_SOF1:
    case FB_W_SOF2:
      // Bit 24 survives this mask, unlike in FB_R_SOF1; render_target_framebuffer reads it to tell
      // a texture target from the screen.
      reg(address) = value & 0x01FFFFFCu;
      return;
    case TA_LIST_INIT:
      if (value & 0x80000000u) {
        ++counters.list_inits;
        fifo.reset();
        // Both pointers reload from base registers, so the guest must set those before this write.
        reg(TA_NEXT_OPB) = reg(TA_NEXT_OPB_INIT);
        reg(TA_ITP_CURRENT) = reg(TA_ISP_BASE);
      }
      return;
    case TA_YUV_TEX_BASE:
    case TA_YUV_TEX_CTRL:
      reg(address) = value;
      // A partly filled macroblock is abandoned and conversion starts again at macroblock 0.
      yuv_restart();
      return;
    case TA_LIST_CONT:
      fifo.reset();
      return;
    default:
      reg(address) = value;
      return;
  }
}

void Core::start_render() {
  // Counted first: a hook may end the run, and the render has started.
  ++counters.renders;
  if (start_render_hook) start_render_hook(fifo.words);
  // With the default settings, 1000 words finish 200000 + 4 * 1000 = 204000 cycles after the
  // start.
  scheduler_.schedule(render_event, render_base_cycles +
                                        render_cycles_per_word * u64{fifo.words.size()});
}

void Core::on_render_done() {
  ++counters.renders_done;
  intc_.raise(holly::HollyInterrupt::render_tsp);
  intc_.raise(holly::HollyInterrupt::render_isp);
  intc_.raise(holly::HollyInterrupt::render_video);
}

void Core::yuv_restart() {
  yuv_position = 0;
  yuv_macroblock = 0;
  reg(TA_YUV_TEX_CNT) = 0;
}

void Core::yuv_write(u32 value) {
  ++counters.yuv_words;
  // Lowest byte first. 384 is a multiple of 4, so a word never straddles two macroblocks.
  for (u32 b = 0; b < 4 && yuv_position < kYuvBufferSize; ++b)
    yuv_buffer[yuv_position++] = static_cast<u8>(value >> (8 * b));
  if (yuv_position == kYuvBufferSize) yuv_macroblock_done();
}

// One 16x16 macroblock of YUV422 pixels (bytes U, Y0, V, Y1) on a line
// stride of W * 32 bytes, from U and V at 8x8 and four 8x8 Y blocks.
void Core::yuv_macroblock_done() {
  yuv_position = 0;
  const u32 ctrl = reg(TA_YUV_TEX_CTRL);
  const u32 w = (ctrl & 0x3Fu) + 1;
  const u32 h = ((ctrl >> 8) & 0x3Fu) + 1;
  const u32 m = yuv_macroblock;
  const u32 stride = w * 32;
  // A macroblock is 32 bytes wide and a row of them takes 16 strides. With w = 20, m = 21 is
  // column 1, row 1: (1 + 320) * 32 = 10272 bytes past the base.
  const u32 d = ((m % w) + ((m / w) % h) * w * 16) * 32 + (reg(TA_YUV_TEX_BASE) & 0x00FFFFF8u);
  const u8* buf = yuv_buffer;
  for (u32 i = 0; i < 16; ++i) {
    const u8* uv_line = buf + (i / 2) * 8;
    // The Y blocks run top left, top right, bottom left, bottom right from byte 128. Row 9 starts
    // at 128 + 128 + 8 = 264, and pixel 10 in it adds 64 + 2, giving byte 330.
    const u8* y_line = buf + 128 + 128 * (i > 7) + 8 * (i % 8);
    for (u32 j = 0; j < 16; j += 2) {
      const u32 u = uv_line[j / 2];
      const u32 v = uv_line[64 + j / 2];
      const u32 y0 = y_line[64 * (j > 7) + (j % 8)];
      const u32 y1 = y_line[64 * ((j + 1) > 7) + ((j + 1) % 8)];
      memory_.write32(((d + i * stride + j * 2) & 0x00FFFFFCu) | kVramView64,
                      u | (y0 << 8) | (v << 16) | (y1 << 24));
      ++counters.texture_words;
    }
  }
  u32 next = m + 1;
  // Wrapping lets the next picture overwrite the same texture without a new register write.
  if (next >= w * h) next = 0;
  yuv_macroblock = next;
  reg(TA_YUV_TEX_CNT) = next;
}

}  // namespace vexil::pvr
