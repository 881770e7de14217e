// Display-list dumps.
#include "app/dl_dump.h"

#include <cstdio>

#include "platform/platform.h"
#include "pvr/core.h"
#include "sh4/system.h"

namespace vexil {

namespace {

// Lives outside DumpState, so a second DumpState in the same process continues the suffixes
// instead of starting again at .000.
unsigned g_numbered_dumps = 0;

// Writes the words little-endian. A file that does not open is skipped
// without a message; a failed write or close says so and is not reported as
// written.
bool write_words(const std::string& name, const u32* words, size_t count) {
  std::FILE* f = fopen_utf8(name, "wb");
  if (!f) return false;
  bool ok = true;
  u8 bytes[4096 * 4];
  for (size_t done = 0; done < count && ok;) {
    // The list goes out in pieces that fit the stack buffer: 10000 words are written as 4096, 4096
    // and 1808.
    const size_t n = count - done < 4096 ? count - done : 4096;
    for (size_t i = 0; i < n; ++i) {
      const u32 w = words[done + i];
      bytes[4 * i + 0] = static_cast<u8>(w);
      bytes[4 * i + 1] = static_cast<u8>(w >> 8);
      bytes[4 * i + 2] = static_cast<u8>(w >> 16);
      bytes[4 * i + 3] = static_cast<u8>(w >> 24);
    }
    ok = std::fwrite(bytes, 4, n, f) == n;
    done += n;
  }
  // fclose flushes what stdio still holds, so a full disk may show up only here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", name.c_str());
  return ok;
}

bool write_bytes(const std::string& name, const u8* data, size_t size) {
  std::FILE* f = fopen_utf8(name, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", name.c_str());
  return ok;
}

}  // namespace

void reset_numbered_dump_counter() { g_numbered_dumps = 0; }

void dump_display_list(DumpState& state, const std::vector<u32>& words) {
  if (state.done) return;
  // Counted before any selection test, small lists included, so render_number is 1-based over
  // every render seen until done is set.
  state.render_count += 1;
  const u64 frame = state.system.spg.frame_count;

  std::string name;
  if (words.size() <= DumpState::kSmallListWords && state.render_number == 0 &&
      state.first_frame == 0)
    return;
  // first_frame wins when both selectors are given. It takes the first render at or after that
  // frame, since a frame may start no render at all.
  if (state.first_frame != 0) {
    if (frame < state.first_frame) return;
    name = state.dump_path;
  } else if (state.render_number != 0) {
    if (state.render_count != state.render_number) return;
    name = state.dump_path;
  } else {
    if (g_numbered_dumps >= DumpState::kMaxNumberedDumps) return;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03u", g_numbered_dumps);
    name = state.dump_path + suffix;
    ++g_numbered_dumps;  // used up even when the file cannot be written
  }

  if (write_words(name, words.data(), words.size()))
    std::printf("wrote %s: render %llu at frame %llu, %zu parameter words (%zu chunks)\n",
                name.c_str(), static_cast<unsigned long long>(state.render_count),
                static_cast<unsigned long long>(frame), words.size(), words.size() / 8);

  // The flag is set before the write, so a failed attempt is not repeated with the memory of a
  // later render. name already carries any numbered suffix, which ties the snapshot to its word
  // list.
  if (!state.vram_path.empty() && !state.vram_written) {
    state.vram_written = true;
    const mem::DcMemory& memory = state.system.memory;
    const std::string vram_name = name + ".vram";
    if (write_bytes(vram_name, memory.vram(), memory.vram_size()))
      std::printf("wrote %s: video memory as it was for that render\n", vram_name.c_str());
    write_words(name + ".vram.regs", state.core.registers, pvr::Core::kRegCount);
  }

  // The single-dump modes finish here even when the file could not be written; the numbered mode
  // runs on to its limit.
  if (state.render_number != 0 || state.first_frame != 0) state.done = true;
}

}  // namespace vexil
