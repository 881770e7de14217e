/*
 * Turns what a finished run observed into TOML text that can be pasted into the game's
 * configuration. One part lists call targets inside the image that are not yet configured, the
 * other searches RAM for pieces of the image copied elsewhere. Each has a core working on plain
 * data and an overload that takes its input from a System. Both return an empty string when they
 * find nothing, and suggested_config_text relies on that when it joins them.
 */
#include "app/suggest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "sh4/system.h"

namespace vexil::app {
namespace {

using ull = unsigned long long;

// memcpy makes the read valid at any alignment. The byte order is the host's, which does not
// matter because keys are compared only within one run.
u64 load64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

// Selects candidates only; every candidate is confirmed byte by byte.
u64 block_key(const u8* p) {
  // The two halves are mixed differently so that their order counts. Unsigned overflow simply
  // wraps, and a collision costs only an extra comparison.
  const u64 lo = load64(p);
  const u64 hi = load64(p + 8);
  return (hi + 0x632BE59BD9B4E019ull) ^ (lo * 0x9E3779B97F4A7C15ull);
}

// Fills (four equal words) would give long candidate lists for nothing.
bool uniform_block(const u8* p) {
  u32 w[4];
  std::memcpy(w, p, 16);
  return w[0] == w[1] && w[1] == w[2] && w[2] == w[3];
}

}  // namespace

std::string suggest_call_targets(const std::vector<mem::FaultEntry>& targets, u32 link_address,
                                 u64 image_size, std::span<const u32> extra_functions) {
  std::vector<std::pair<u32, u64>> kept;
  // Targets are compared in link space, so the image's bounds are taken
  // there too: a link address given through another mirror (0x8C010000 for
  // 0x0C010000) names the same image.
  const u32 begin = link_space(link_address);
  // Held in 64 bits so that an image reaching the top of the address space does not wrap. The
  // range is half open: an address equal to end is outside.
  const u64 end = u64(begin) + image_size;
  for (const mem::FaultEntry& e : targets) {
    const u32 c = link_space(e.address);
    if (c < begin || u64(c) >= end) continue;
    // A function may be configured through another mirror, so both sides are compared in link
    // space.
    if (std::any_of(extra_functions.begin(), extra_functions.end(),
                    [c](u32 x) { return link_space(x) == c; }))
      continue;
    kept.emplace_back(c, e.count);
  }
  if (kept.empty()) return {};
  // Orders by address, then by count, so the output does not depend on the order of the input.
  std::sort(kept.begin(), kept.end());
  std::string out =
      "# Call targets this run reached that the translator had not found. Paste into the game's\n"
      "# TOML, rebuild, and run again: each one seeds discovery, which usually finds more than\n"
      "# the one function. Addresses are in link space, which is what [functions] expects.\n"
      "[functions]\n";
  for (size_t i = 0; i < kept.size(); ++i) {
    char line[160];
    const bool last = i + 1 == kept.size();
    // The first line opens the array and the last closes it; a single target does both on one
    // line.
    const int n = std::snprintf(line, sizeof line, "%s0x%08X%s  # called %llu time%s\n",
                                i == 0 ? "extra = [" : "         ", kept[i].first,
                                last ? "]" : ",", ull(kept[i].second),
                                kept[i].second == 1 ? "" : "s");
    // snprintf returns the length the full text would have had, so it is capped to what the buffer
    // really holds.
    if (n > 0) out.append(line, std::min<size_t>(size_t(n), sizeof line - 1));
  }
  return out;
}

std::string suggest_call_targets(const System& system, u32 link_address, u64 image_size,
                                 std::span<const u32> extra_functions) {
  return suggest_call_targets(system.untranslated_targets.sorted(), link_address, image_size,
                              extra_functions);
}

// Indexes the image by 16-byte blocks, then walks RAM in steps of 4 and extends each candidate to
// its longest match. Copies are found only where source and destination are both 4-byte aligned.
std::string suggest_relocations(std::span<const u8> ram, std::span<const u8> image,
                                u32 link_address, u32 load_address, std::span<const u8> boot_copy,
                                const std::vector<Relocation>& relocations) {
  const size_t n = image.size();
  const u8* I = image.data();
  std::unordered_map<u64, std::vector<u32>> index;
  for (size_t o = 0; o + 16 <= n; o += 4) {
    // A fill can still lie inside a match, because the extension compares bytes; it just cannot
    // start one.
    if (uniform_block(I + o)) continue;
    index[block_key(I + o)].push_back(u32(o));
  }

  // The search stops below the loaded image, which would otherwise match itself. A load address of
  // 0x8C010000 gives 0x10000 here, lowered further by the search limit or a smaller RAM.
  const size_t limit =
      std::min<size_t>({size_t(load_address & 0xFFFFFF), kRelocationSearchLimit, ram.size()});
  const u8* R = ram.data();
  std::string out;
  size_t g = 0;
  while (g + 16 <= limit) {
    size_t len = 0, best_v = 0;
    if (auto it = index.find(block_key(R + g)); it != index.end()) {
      for (const u32 v : it->second) {
        size_t m = 0;
        while (v + m < n && g + m < limit && I[v + m] == R[g + m]) ++m;
        // Offsets were indexed in ascending order and only a longer match replaces the best, so a
        // tie goes to the lowest image offset.
        if (m > len) {
          len = m;
          best_v = v;
        }
      }
    }
    // What the BIOS boot already left there is not the title's copy.
    const bool at_boot = g >= kBootCopyOffset && g + len <= kBootCopyOffset + kBootCopySize &&
                         len != 0 && g - kBootCopyOffset + len <= boot_copy.size() &&
                         std::memcmp(R + g, boot_copy.data() + (g - kBootCopyOffset), len) == 0;
    const u32 ram_address = u32(0x8C000000u + g);
    // Tests only the start of the match against the configured destinations.
    const bool covered = std::any_of(relocations.begin(), relocations.end(), [&](const Relocation& r) {
      return r.dest <= ram_address && ram_address < u32(r.dest + r.size);
    });
    // Rejected positions advance by one word, so a match may still begin inside the block just
    // skipped.
    if (len < kMinimumRelocation || at_boot || covered) {
      g += 4;
      continue;
    }
    const u32 source = u32(link_address + best_v);
    char entry[512];
    // The size is rounded up to whole words: a match of 1030 bytes is written as 1032, or 0x408.
    const int k = std::snprintf(
        entry, sizeof entry,
        "  [[relocations]]  # RAM 0x%08x reproduces image 0x%08x for %zu bytes\n"
        "  source = 0x%08X\n  size = 0x%zX\n  dest = 0x%08X\n",
        ram_address, source, len, source, (len + 3) & ~size_t{3}, ram_address);
    if (k > 0) out.append(entry, std::min<size_t>(size_t(k), sizeof entry - 1));
    // Rounded down to stay aligned: after 1030 bytes the search moves on by 1028. This moves
    // forward only while kMinimumRelocation is at least 4.
    g += len & ~size_t{3};
  }
  return out;
}

std::string suggest_relocations(const System& system, std::span<const u8> image, u32 link_address,
                                u32 load_address, std::span<const u8> boot_copy,
                                const std::vector<Relocation>& relocations) {
  return suggest_relocations(
      std::span<const u8>(system.memory.main_ram(), mem::DcMemory::main_ram_size()), image,
      link_address, load_address, boot_copy, relocations);
}

std::string suggested_config_text(const std::string& program, const char* stop_reason,
                                  const std::string& call_targets,
                                  const std::string& relocations) {
  // A null stop_reason leaves the reason blank; std::string could not be given a null pointer.
  std::string out = "# Suggested by " + program + " from a run that stopped: " +
                    (stop_reason ? stop_reason : "") + ".\n";
  if (call_targets.empty() && relocations.empty())
    out += "# Nothing to add: every call target this run reached was already translated.\n";
  out += call_targets;
  if (!relocations.empty()) {
    out += "\n# Regions the program copied out of the image and ran from somewhere else.\n";
    out += relocations;
  }
  return out;
}

}  // namespace vexil::app
