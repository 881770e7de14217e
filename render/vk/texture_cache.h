// Guest textures kept as sampled Vulkan images, one descriptor set each.
//
// An entry is keyed by the texture control word, the TSP size bits and a wrap
// flag; it is decoded and uploaded once, checked against video memory by a
// sample hash on every use, evicted when the guest writes the VRAM it covers,
// and flushed with all others when the palette changes.
#pragma once

#include <vulkan/vulkan.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "render/texture.h"
#include "render/vk/context.h"
#include "sh4/types.h"

namespace vexil::render::vk {

// A half-open range [begin, end) of VRAM byte offsets (64-bit layout).
struct VramRange {
  u32 begin = 0;
  u32 end = 0;
};

struct TextureEntry {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;  // set only in the fallback entry
  VkDescriptorSet set = VK_NULL_HANDLE;  // null in a failed entry
  Buffer staging;                        // lives as long as the entry: the copy runs at submit
  TextureInfo info{};
  u64 sample_hash = 0;  // 0 when none was taken
};

class TextureCache {
 public:
  // The pool holds the fallback's set too, so at most kMaxSets - 1 textures.
  static constexpr u32 kMaxSets = 2048;

  TextureCache() = default;
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;
  ~TextureCache();

  bool init(Context* context, VkDescriptorSetLayout layout);

  // Records any upload into cmd; call before the render pass begins.
  VkDescriptorSet lookup(VkCommandBuffer cmd, u32 tcw, u32 tsp, bool wrap);
  // A 1x1 opaque white texture; null when it cannot be made (retried next call).
  VkDescriptorSet fallback(VkCommandBuffer cmd);
  VkSampler sampler_for(u32 tsp, bool wrap);
  bool upload(VkCommandBuffer cmd, TextureEntry& entry, const std::vector<u32>& pixels);

  u32 invalidate_range(u32 begin, u32 end);
  u32 invalidate_ranges(const std::vector<VramRange>& ranges);
  void invalidate_all();

  // palette_regs: the 1024 palette RAM words or null; palette_format: PAL_RAM_CTRL & 3.
  void set_vram(const u8* vram, u64 size, const u32* palette_regs, u32 palette_format);
  bool set_palette(const u32* palette_regs, u32 palette_format);
  // TEXT_CONTROL of the render: bits 0-4 are the width of stride textures in
  // units of 32 texels. Entries of stride textures are keyed by it.
  void set_text_control(u32 text_control) { stride_width = (text_control & 0x1Fu) * 32; }

  void free_entry(TextureEntry& entry);
  // Frees the entries that invalidation took out of the cache. Invalidation
  // comes while the last frame may still sample them, so it only retires
  // them; call this when no frame recorded earlier is still running (the
  // geometry renderer does, before it records a frame's lookups).
  void free_retired();
  void release();

  static u64 texture_key(u32 tcw, u32 tsp, bool wrap, u32 stride_width = 0) {
    const u64 stride = selects_stride(tcw) ? u64(stride_width / 32) << 7 : 0;
    return (u64(tcw) << 32) | stride | (u64(wrap) << 6) | (tsp & 0x3Fu);
  }
  static u32 sampler_key(u32 tsp, bool wrap) {
    return ((tsp >> 13) & 0x3Fu) | (u32(wrap) << 6);
  }

  // Counters, never reset.
  u32 decoded = 0;      // entries created with a descriptor set
  u32 failed = 0;       // entries that got no set (counted once, when made)
  u32 hits = 0;         // lookups answered from an existing entry
  u32 overwritten = 0;  // entries evicted by range invalidation
  u32 revalidated = 0;  // entries replaced because their sampled bytes changed

  Context* context = nullptr;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::unordered_map<u64, TextureEntry> entries;
  std::unordered_map<u32, VkSampler> samplers;
  TextureEntry fallback_entry;
  const u8* vram = nullptr;
  u64 vram_size = 0;
  u32 palette[1024] = {};
  u32 stride_width = 0;  // texels, from TEXT_CONTROL; 0 before the first render sets it
  std::string error;

 private:
  bool has_device() const { return context != nullptr && context->device != VK_NULL_HANDLE; }
  VkDescriptorSet make_set(VkSampler sampler, VkImageView view);
  u32 invalidate(const VramRange* ranges, size_t count);

  // Sets allocated from the pool. Drivers need not refuse sets beyond the
  // pool's size, so the limit is kept here.
  u32 sets_in_use_ = 0;
  std::vector<u32> pixels_;             // decode target, reused between lookups
  std::vector<VramRange> merged_;       // invalidation ranges, sorted and merged
  std::vector<u64> doomed_;             // keys collected by an invalidation
  std::vector<TextureEntry> retired_;   // out of the cache, freed by free_retired
};

}  // namespace vexil::render::vk
