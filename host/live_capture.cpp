// Live: frame captures, screenshots, the frame-rate overlay and the scan of
// guest RAM for projection matrices; the PPM and scene-text writers.
//
// Every file goes to the current directory under a fixed name pattern. A file
// that cannot be written in full says so ("cannot write PATH") and is never
// reported as written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/live.h"
#include "mem/dc_memory.h"
#include "platform/platform.h"
#include "pvr/core.h"

namespace vexil::host {

namespace {

// A file opened for writing whose every write and its close are checked.
class OutFile {
 public:
  // A failed open is remembered in ok_, so later writes do nothing and finish() prints the
  // message. ok_ is initialised from file_, so it must stay declared after it.
  OutFile(const std::string& path, const char* mode)
      : path_(path), file_(vexil::fopen_utf8(path, mode)), ok_(file_ != nullptr) {}
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  // Closes the file only when finish() was not called. Errors at this point go unnoticed, so a
  // writer that must report its result has to call finish().
  ~OutFile() {
    if (file_) std::fclose(file_);
  }

  std::FILE* get() { return file_; }
  // The first short write clears ok_ for good, and later writes are skipped. A zero size returns
  // early because it moves no data and is not a failure.
  void write(const void* data, size_t size) {
    if (ok_ && size != 0 && std::fwrite(data, 1, size, file_) != size) ok_ = false;
  }
  // Closes the file; false (with the message printed) when anything failed.
  bool finish() {
    if (file_) {
      // Text written with fprintf through get() bypasses write(), so its errors show up only in
      // the stream's error flag. Buffered bytes may reach the disk only at fclose, which is why
      // its result counts as well.
      if (std::ferror(file_)) ok_ = false;
      if (std::fclose(file_) != 0) ok_ = false;
      // Cleared so the destructor does not close the same stream twice.
      file_ = nullptr;
    }
    if (!ok_) std::fprintf(stderr, "cannot write %s\n", path_.c_str());
    return ok_;
  }

 private:
  std::string path_;
  std::FILE* file_;
  bool ok_;
};

// Shifts rather than a memory copy keep the byte order the same on any host: 0x11223344 is stored
// as 44 33 22 11.
void put_le32(u8* out, u32 v) {
  out[0] = u8(v);
  out[1] = u8(v >> 8);
  out[2] = u8(v >> 16);
  out[3] = u8(v >> 24);
}

// 32-bit words as little-endian bytes, in chunks so a large list needs no copy of its size.
void write_words_le(OutFile& f, const u32* words, size_t count) {
  u8 chunk[4096];
  while (count != 0) {
    // The buffer holds 1024 words, so 2500 words go out as 1024, 1024 and 452.
    const size_t n = std::min(count, sizeof chunk / 4);
    for (size_t i = 0; i < n; ++i) put_le32(chunk + 4 * i, words[i]);
    f.write(chunk, 4 * n);
    words += n;
    count -= n;
  }
}

void write_ppm_header(OutFile& f, u32 width, u32 height) {
  char header[48];
  // Two ten-digit sizes give a 29-character header, so it fits the buffer and n is exactly the
  // number of bytes to write.
  const int n = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
  f.write(header, size_t(n));
}

bool write_ppm_file(const std::string& path, const u32* pixels, u32 width, u32 height) {
  // Rejected before the file is opened: nothing is created, and no message is printed.
  if (pixels == nullptr || width == 0 || height == 0) return false;
  OutFile f(path, "wb");
  write_ppm_header(f, width, height);
  std::vector<u8> row(size_t(width) * 3);
  for (u32 y = 0; y < height; ++y) {
    const u32* p = pixels + size_t(y) * width;
    for (u32 x = 0; x < width; ++x) {
      // Red sits in the low byte and the top byte is dropped, so 0xFF102030 is written as 30 20
      // 10.
      row[3 * size_t(x)] = u8(p[x]);
      row[3 * size_t(x) + 1] = u8(p[x] >> 8);
      row[3 * size_t(x) + 2] = u8(p[x] >> 16);
    }
    f.write(row.data(), row.size());
  }
  return f.finish();
}

// The presented picture as a PPM; false when no file was written.
bool write_presented_picture(Live& live, const std::string& path) {
  if (live.screenshot_presented) {
    std::vector<u8> rgb;
    u32 w = 0, h = 0;
    // The size is checked against the reported dimensions before the file is created, so the write
    // below cannot run past the end of rgb.
    if (!live.window.read_presented_rgb(rgb, w, h) || w == 0 || h == 0 ||
        rgb.size() < size_t(w) * h * 3) {
      std::fprintf(stderr, "could not read the presented image back\n");
      return false;
    }
    OutFile f(path, "wb");
    write_ppm_header(f, w, h);
    f.write(rgb.data(), size_t(w) * h * 3);
    return f.finish();
  }
  const u32 w = live.displayed.width, h = live.displayed.height;
  const size_t needed = size_t(w) * h;
  const u32* pixels = nullptr;
  if (live.shows_render) {
    // The renderer's picture has the target's size; displayed should match it.
    const size_t have = live.picture_saved ? live.saved_picture.size()
                                           : size_t(live.target.width) * live.target.height;
    // The picture is used only if it holds at least as many pixels as displayed asks for; 640 x
    // 480 needs 307200. picture() can still return null when the read-back fails, and that case
    // ends in the message below.
    if (needed <= have) pixels = live.picture();
  } else if (needed <= live.cpu_pixels.size()) {
    pixels = live.cpu_pixels.data();
  }
  if (pixels == nullptr || needed == 0) {
    // A header alone would be a broken picture: write nothing.
    std::fprintf(stderr, "no picture to write to %s\n", path.c_str());
    return false;
  }
  return write_ppm_file(path, pixels, w, h);
}

// The index counts 32-bit words, not bytes. memcpy reads the bits without breaking the aliasing
// rules.
float ram_float(const u8* ram, size_t word) {
  float f;
  std::memcpy(&f, ram + 4 * word, 4);
  return f;
}

// Nothing is written when the open failed, and finish() then reports it. Each group is preceded by
// its count, so a reader knows how many lines follow.
bool write_scene_text(const std::string& path, const render::Scene& scene) {
  OutFile out(path, "w");
  std::FILE* f = out.get();
  if (f) {
    // Nine significant digits are enough to get the same float back from the text.
    std::fprintf(f, "z %.9g %.9g\nstrips %u sprites %u\n", double(scene.z_min), double(scene.z_max),
                 scene.strips, scene.sprites);
    for (const render::Vertex& v : scene.vertices)
      std::fprintf(f, "v %.9g %.9g %.9g %.9g %.9g %08x %08x\n", double(v.x), double(v.y),
                   double(v.z), double(v.u), double(v.v), v.base, v.offset);
    for (u32 i = 0; i < render::kListCount; ++i) {
      const std::vector<render::Strip>& list = scene.lists[i];
      std::fprintf(f, "list %u %zu\n", i, list.size());
      for (const render::Strip& s : list)
        std::fprintf(f, "p %u %u %08x %08x %08x %08x %08x %08x %u %u %u %u %u\n", s.first, s.count,
                     s.pcw, s.isp_tsp, s.tsp, s.tcw, s.tsp2, s.tcw2, s.clip_mode,
                     unsigned(s.clip_x0), unsigned(s.clip_y0), unsigned(s.clip_x1),
                     unsigned(s.clip_y1));
    }
    std::fprintf(f, "modifiers %zu\n", scene.triangles.size());
    for (const render::ModVolTriangle& t : scene.triangles) {
      std::fprintf(f, "m %08x", t.instr);
      for (int k = 0; k < 3; ++k)
        std::fprintf(f, " %.9g %.9g %.9g", double(t.x[k]), double(t.y[k]), double(t.z[k]));
      std::fprintf(f, "\n");
    }
  }
  return out.finish();
}

}  // namespace

void write_ppm(const std::string& path, const u32* pixels, u32 width, u32 height) {
  write_ppm_file(path, pixels, width, height);
}

void write_display_list_text(const std::string& path, const render::Scene& scene) {
  write_scene_text(path, scene);
}

// The result is dropped because the helper has already printed why a picture could not be written.
void Live::read_presented_picture(const std::string& path) { write_presented_picture(*this, path); }

void Live::write_screenshot() {
  char name[32];
  // The number is used up even when the write fails, so a later screenshot in the same run never
  // reuses it.
  std::snprintf(name, sizeof name, "screenshot-%03u.ppm", screenshot_count++);
  if (write_presented_picture(*this, name))
    std::printf("wrote %s: presented frame %llu, guest frame %llu\n", name,
                (unsigned long long)presents, (unsigned long long)guest_frame);
}

// All parts of one capture share a number. Each part is attempted even after an earlier one
// failed, because &= still evaluates its right side, and the summary line is printed only if all
// of them succeeded.
void Live::capture_frame() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "capture-%03u", capture_count++);
  const std::string name = buf;
  bool all = true;

  // If the interpolated image cannot be read back, the capture falls back to the ordinary
  // presented picture.
  const u32* interp_pixels =
      interp_image != nullptr && interp_image->read_back() ? interp_image->pixels() : nullptr;
  if (interp_pixels != nullptr)
    all &= write_ppm_file(name + ".ppm", interp_pixels, interp_image->width, interp_image->height);
  else
    all &= write_presented_picture(*this, name + ".ppm");

  // Depends on the image having been drawn, not on its read-back, so the scene is kept even when
  // the picture fell back.
  if (interp_image != nullptr) all &= write_scene_text(name + ".interp", interpolated_scene);

  if (!last_ta_words.empty()) {
    OutFile f(name + ".ta", "wb");
    write_words_le(f, last_ta_words.data(), last_ta_words.size());
    all &= f.finish();
  }
  {
    OutFile f(name + ".vram", "wb");
    f.write(memory->vram(), mem::DcMemory::vram_size());
    all &= f.finish();
  }
  {
    OutFile f(name + ".vram.regs", "wb");
    // Registers are words and get a fixed byte order; video memory above is already bytes and is
    // written as it is.
    write_words_le(f, core->registers, pvr::Core::kRegCount);
    all &= f.finish();
  }
  {
    OutFile f(name + ".txt", "w");
    if (std::FILE* t = f.get()) {
      const render::vk::TextureCache& cache = renderer.texture_cache;
      std::fprintf(t, "guest frame %llu, presented frame %llu\n", (unsigned long long)guest_frame,
                   (unsigned long long)presents);
      std::fprintf(
          t, "renders %llu (%llu asked for by the guest), backgrounds %llu, written back %llu\n",
          (unsigned long long)renders, (unsigned long long)core->counters.renders,
          (unsigned long long)background_planes, (unsigned long long)write_backs);
      std::fprintf(t, "textures: %u decoded, %u failed, %u overwritten\n", cache.decoded,
                   cache.failed, cache.overwritten);
      std::fprintf(t, "display: %s\n", displayed.describe().c_str());
      std::fprintf(t, "source: %s\n", shows_render ? "the renderer" : "video memory");
      std::fprintf(t, "picture: %s\n",
                   interp_image != nullptr
                       ? "the interpolated frame (the .ta below did not draw it; .interp did)"
                       : "the guest's own frame for this display list");
      std::fprintf(t, "parameter words: %zu\n", last_ta_words.size());
    }
    all &= f.finish();
  }
  if (all)
    std::printf("captured %s.{ppm,ta,vram,vram.regs,txt%s} at guest frame %llu\n", name.c_str(),
                interp_image != nullptr ? ",interp" : "", (unsigned long long)guest_frame);
}

// The returned list is a member that the next call clears and refills, so the reference must be
// used before then. Keeping both vectors lets their storage be reused from one present to the
// next.
const std::vector<render::vk::OverlayVertex>& Live::fps_overlay(u32 width, u32 height) {
  overlay_rects.clear();
  overlay_vertices.clear();
  char text[64];
  std::snprintf(text, sizeof text, "%.1f FPS  %.2fX", fps_rate, fps_speed);
  render::TextStyle style;
  style.colour = 0xFFFFFFFFu;
  style.backdrop = 0xC0000000u;
  // The text grows in whole steps with the picture: width 640 gives 2, 1280 gives 4 and 1920 gives
  // 6. Below 640 the division yields 0, and the lower bound keeps the scale at 2.
  style.scale = std::max(2u, 2 * (width / 640));
  const int s = int(style.scale);
  render::layout_text(4 * s, 4 * s, text, style, overlay_rects);
  const float fw = float(width), fh = float(height);
  for (const render::TextRect& r : overlay_rects) {
    const float x0 = float(r.x), y0 = float(r.y);
    const float x1 = x0 + float(r.w), y1 = y0 + float(r.h);
    // Rectangles entirely outside the picture are dropped; those crossing an edge are passed on
    // unclipped.
    if (x1 <= 0.0f || y1 <= 0.0f || x0 >= fw || y0 >= fh) continue;
    // Red is in the low byte and alpha in the top one, so the backdrop 0xC0000000 becomes black
    // with alpha 192/255, about 0.75.
    const float cr = float(r.colour & 0xFF) / 255.0f;
    const float cg = float((r.colour >> 8) & 0xFF) / 255.0f;
    const float cb = float((r.colour >> 16) & 0xFF) / 255.0f;
    const float ca = float(r.colour >> 24) / 255.0f;
    const float xs[4] = {x0, x1, x1, x0};
    const float ys[4] = {y0, y0, y1, y1};
    // Corners run around the rectangle, and the triangles 0-1-2 and 0-2-3 share its diagonal,
    // giving six vertices per rectangle.
    for (int corner : {0, 1, 2, 0, 2, 3})
      overlay_vertices.push_back({xs[corner], ys[corner], cr, cg, cb, ca});
  }
  return overlay_vertices;
}

// Tries every word of main RAM as the start of sixteen consecutive floats and prints those that
// look like a projection matrix. The tests run from cheap to costly, since nearly all positions
// fail early.
void Live::scan_projection() {
  constexpr size_t kWords = mem::DcMemory::main_ram_size() / 4;
  constexpr int kMaxCandidates = 12;
  const u8* ram = memory->main_ram();
  int found = 0;
  // The bound keeps element 15 inside RAM for the last position tried.
  for (size_t i = 0; i + 16 <= kWords && found < kMaxCandidates; ++i) {
    const float m0 = ram_float(ram, i), m5 = ram_float(ram, i + 5), m10 = ram_float(ram, i + 10);
    // Needed before the range tests, because comparisons with NaN are false and would let it
    // through.
    if (!std::isfinite(m0) || !std::isfinite(m5) || !std::isfinite(m10)) continue;
    const float a = std::fabs(m0), b = std::fabs(m5);
    if (a < 0.05f || a > 100.0f || b < 0.05f || b > 100.0f) continue;
    // Larger over smaller, so it does not matter which axis has the greater scale: 1.5 and 2.0
    // give 1.333 and match 4:3.
    const double ratio = double(std::max(a, b)) / double(std::min(a, b));
    if (!(std::fabs(ratio - 4.0 / 3.0) <= 0.02) && !(std::fabs(ratio - 16.0 / 9.0) <= 0.02))
      continue;
    bool off_diagonal_zero = true;
    // The negated comparison makes a NaN count as non-zero, so it rejects the position.
    for (size_t k : {1, 2, 4, 6, 8, 9})
      if (!(std::fabs(ram_float(ram, i + k)) < 1e-6f)) off_diagonal_zero = false;
    if (!off_diagonal_zero) continue;
    // One of elements 10 and 14 must be clearly negative; a NaN in element 14 does not satisfy
    // this.
    if (!(m10 < -0.5f) && !(ram_float(ram, i + 14) < -0.5f)) continue;
    // The word index is turned into a guest address: index 0x100 prints as 0c000400.
    std::printf("matrix %08x ratio %.4f m00 %.4f m11 %.4f m22 %.4f%s:", u32(0x0C000000u + 4 * i),
                ratio, double(m0), double(m5), double(m10), " perspective");
    for (size_t k = 0; k < 16; ++k) std::printf(" %.4f", double(ram_float(ram, i + k)));
    std::printf("\n");
    ++found;
  }
  std::printf("projection scan at frame %llu: %d candidate(s)\n", (unsigned long long)guest_frame,
              found);
}

}  // namespace vexil::host
