/*
 * Loads, writes and synthesises frame captures, and turns one into the scene and frame parameters
 * a renderer takes. A capture travels as three files, which load_capture reads in turn and
 * write_capture puts out, converting words between host order and little-endian bytes on the way.
 * make_synthetic_capture fills the same structure in memory without files. decode_capture and the
 * palette functions then look registers up by index, so they need a capture whose register block
 * is complete.
 */
#include "render_capture.h"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <random>

#include "mem/dc_memory.h"
#include "platform/platform.h"
#include "pvr/core.h"

namespace vexil::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t kRegBytes = size_t(pvr::Core::kRegCount) * 4;
constexpr size_t kMaxTaBytes = size_t(64) << 20;

// Turns a register's byte address into its index in Capture::regs: 0x005F80B8 lies 0xB8 bytes past
// the base 0x005F8000, which gives word 46. An address below the base would wrap to a huge index.
size_t reg_index(u32 address) { return (address - pvr::Core::kRegBase) / 4; }

bool read_file(const fs::path& path, size_t min_size, size_t max_size, std::vector<u8>& out,
               std::string& error) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    error = path.string() + ": not a regular file";
    return false;
  }
  const auto size = fs::file_size(path, ec);
  // The size is tested before out is resized, so a file outside the limits costs no allocation. ec
  // comes first because size holds no real length after an error.
  if (ec || size < min_size || size > max_size) {
    error = path.string() + ": unexpected size";
    return false;
  }
  std::FILE* f = fopen_utf8(path.string(), "rb");
  if (f == nullptr) {
    error = path.string() + ": cannot open";
    return false;
  }
  out.resize(size_t(size));
  const bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
  std::fclose(f);
  if (!ok) error = path.string() + ": cannot read";
  return ok;
}

// Bytes after the last whole word are dropped, so 10 bytes give 2 words. Assembling by shifts
// keeps the result independent of the host's byte order.
std::vector<u32> le_words(const std::vector<u8>& bytes) {
  std::vector<u32> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    const u8* b = &bytes[4 * i];
    words[i] = u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
  }
  return words;
}

bool write_file(const std::string& path, const void* data, size_t size) {
  std::FILE* f = fopen_utf8(path, "wb");
  bool ok = f != nullptr && std::fwrite(data, 1, size, f) == size;
  // Buffered data may reach the file only in fclose, so a failure there counts as a failed write.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

bool write_words(const std::string& path, const std::vector<u32>& words) {
  std::vector<u8> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i)
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = u8(words[i] >> (8 * k));
  return write_file(path, bytes.data(), bytes.size());
}

u32 word_of(float f) { return std::bit_cast<u32>(f); }

}  // namespace

bool load_capture(const std::string& ta_path, Capture& out, std::string& error) {
  const fs::path ta = fs::path(ta_path);
  std::vector<u8> bytes;
  if (!read_file(ta, 0, kMaxTaBytes, bytes, error)) return false;
  out.words = le_words(bytes);
  fs::path vram = ta;
  vram.replace_extension(".vram");
  // For frame.ta this takes frame.vram if it exists and frame.ta.vram otherwise. The register
  // file's name then follows whichever was chosen.
  if (ta.extension() != ".ta" || !fs::exists(vram)) vram = fs::path(ta_path + ".vram");
  const size_t vram_size = mem::DcMemory::vram_size();
  if (!read_file(vram, vram_size, vram_size, out.vram, error)) return false;
  if (!read_file(fs::path(vram.string() + ".regs"), kRegBytes, kRegBytes, bytes, error)) return false;
  out.regs = le_words(bytes);
  out.name = ta.stem().string();
  return true;
}

bool write_capture(const std::string& ta_path, const Capture& c) {
  bool ok = write_words(ta_path, c.words);
  // Joined with &= rather than &&, so the remaining files are still tried, and their failures
  // printed, after one fails.
  ok &= write_file(ta_path + ".vram", c.vram.data(), c.vram.size());
  ok &= write_words(ta_path + ".vram.regs", c.regs);
  return ok;
}

Capture make_synthetic_capture() {
  Capture c;
  c.name = "synthetic";
  c.vram.assign(mem::DcMemory::vram_size(), 0);
  c.regs.assign(pvr::Core::kRegCount, 0);

  // Four 128x128 ARGB4444 textures (twiddled) from 1 MB on, half transparent.
  constexpr u32 kTexBase = 0x100000, kTexBytes = 128 * 128 * 2;
  for (u32 t = 0; t < 4; ++t) {
    for (u32 i = 0; i < 128 * 128; ++i) {
      // Alpha runs from 8 to 15. For t = 1 and i = 0 the texel is 0x8307, stored as the bytes 07
      // and 83.
      const u32 a = 8 + ((i >> 4) & 7), r = (i * 7 + t * 3) & 15, g = (i >> 7) & 15, b = t * 4 + 3;
      const u16 texel = u16(a << 12 | r << 8 | g << 4 | b);
      c.vram[kTexBase + t * kTexBytes + 2 * i] = u8(texel);
      c.vram[kTexBase + t * kTexBytes + 2 * i + 1] = u8(texel >> 8);
    }
  }

  // Table fog: density 255 (mantissa 0xFF / 128, exponent 7), a ramp table, grey colour.
  c.regs[reg_index(0x005F80B8u)] = 0xFF07u;
  c.regs[reg_index(0x005F80B0u)] = 0x00808890u;
  for (u32 k = 0; k < 128; ++k) {
    // Each entry's low byte equals the next entry's high byte, so the ramp has no steps: 0xFFFD,
    // then 0xFDFB, down to 0x0100 at k = 127.
    const u32 high = 255 - 2 * k, low = high > 2 ? high - 2 : 0;
    c.regs[reg_index(0x005F8200u) + k] = high << 8 | low;
  }
  c.regs[reg_index(pvr::Core::PT_ALPHA_REF)] = 0x40;

  std::vector<u32>& w = c.words;
  auto vertex = [&](bool end, float x, float y, float z, float u, float v, u32 colour) {
    w.insert(w.end(), {(7u << 29) | (end ? 1u << 28 : 0u), word_of(x), word_of(y), word_of(z),
                       word_of(u), word_of(v), colour, 0});
  };
  // Opaque backdrop, far away, untextured and unfogged.
  w.insert(w.end(), {(4u << 29) | (0u << 24), 7u << 29, (1u << 29) | (2u << 22), 0, 0, 0, 0, 0});
  vertex(false, 0, 0, 0.001f, 0, 0, 0xFF203040u);
  vertex(false, 640, 0, 0.001f, 0, 0, 0xFF203040u);
  vertex(false, 0, 480, 0.001f, 0, 0, 0xFF405060u);
  vertex(true, 640, 480, 0.001f, 0, 0, 0xFF405060u);
  w.insert(w.end(), {0, 0, 0, 0, 0, 0, 0, 0});

  // Translucent triangles in 40 meshes of 50: SRC_ALPHA / ONE_MINUS_SRC_ALPHA,
  // modulate alpha, table fog, use alpha, bilinear, GREATER_OR_EQUAL.
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> px(-16.0f, 656.0f), py(-16.0f, 496.0f), dz(0.01f, 1.0f),
      side(12.0f, 44.0f);
  constexpr u32 kTsp = (4u << 29) | (5u << 26) | (0u << 22) | (1u << 20) | (1u << 13) |
                       (3u << 6) | (4u << 3) | 4u;
  for (u32 mesh = 0; mesh < 40; ++mesh) {
    // The address field counts units of 8 bytes and the meshes cycle through the four textures:
    // mesh 5 takes texture 1 at 0x108000, stored as 0x21000.
    const u32 tcw = (2u << 27) | ((kTexBase + (mesh & 3) * kTexBytes) >> 3);
    w.insert(w.end(), {(4u << 29) | (2u << 24) | (1u << 3), 6u << 29, kTsp, tcw, 0, 0, 0, 0});
    for (u32 t = 0; t < 50; ++t) {
      // The four draws happen in this order from one fixed seed; reordering them or adding another
      // changes every later triangle and so the benchmark's frame.
      const float x = px(rng), y = py(rng), z = dz(rng), s = side(rng);
      const u32 colour = (0x90u + (t & 0x3F)) << 24 | (0xC0u + mesh) << 16 | 0xA0u << 8 | 0xF0u;
      vertex(false, x, y, z, 0.0f, 0.0f, colour);
      vertex(false, x + s, y + s * 0.25f, z * 0.98f, 1.0f, 0.0f, colour);
      vertex(true, x + s * 0.3f, y + s, z * 1.02f, 0.0f, 1.0f, colour);
    }
  }
  w.insert(w.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  return c;
}

void decode_capture(const Capture& c, render::TaDecoder& decoder, render::FrameParams& params) {
  decoder.reset();
  decoder.decode(c.words.data(), c.words.size());
  decoder.add_background(c.regs.data(), c.vram.data(), c.vram.size());
  params = render::FrameParams{};
  // Only the low byte counts: the synthetic frame's 0x40 becomes 64 / 255, about 0.251.
  params.alpha_ref = float(c.regs[reg_index(pvr::Core::PT_ALPHA_REF)] & 0xFFu) / 255.0f;
  render::read_fog_params(c.regs.data(), params.fog);
}

// Points into c.regs, so it is valid only while the capture lives and its register vector is not
// reallocated.
const u32* capture_palette(const Capture& c) { return &c.regs[reg_index(pvr::Core::PALETTE_RAM)]; }
u32 capture_palette_format(const Capture& c) { return c.regs[reg_index(pvr::Core::PAL_RAM_CTRL)] & 3; }

}  // namespace vexil::bench
