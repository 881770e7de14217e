/*
 * Turns guest textures into sampled Vulkan images with ready descriptor sets, keyed by the two
 * guest texture words, the wrap flag and the stride width. A lookup that misses decodes from guest
 * memory, records an upload into the caller's command buffer, then pairs the image view with a
 * shared sampler in a new set. Writes to guest memory, and palette changes, move the affected
 * entries to a retired list instead of destroying them, because frames already recorded may still
 * sample them. Retired entries hold their pool slots until free_retired runs, which needs the GPU
 * to be finished with them. init must succeed and set_vram must supply memory before lookups can
 * return a set.
 */
#include "render/vk/texture_cache.h"

#include <algorithm>
#include <cstring>

namespace vexil::render::vk {

TextureCache::~TextureCache() { release(); }

// A failed init leaves pool null, which makes lookup and fallback return null instead of
// allocating. The layout needs a combined image sampler at binding 0, since make_set writes that
// slot.
bool TextureCache::init(Context* ctx, VkDescriptorSetLayout layout) {
  if (context != nullptr) release();  // a second init must not leak the first one's objects
  context = ctx;
  set_layout = layout;
  if (!has_device()) {
    error = "vkCreateDescriptorPool failed";
    return false;
  }
  VkDescriptorPoolSize size{};
  size.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  size.descriptorCount = kMaxSets;
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // free_entry returns sets one at a time, which Vulkan allows only for pools created with this
  // flag.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = kMaxSets;
  info.poolSizeCount = 1;
  info.pPoolSizes = &size;
  if (vkCreateDescriptorPool(context->device, &info, nullptr, &pool) != VK_SUCCESS) {
    pool = VK_NULL_HANDLE;
    error = "vkCreateDescriptorPool failed";
    return false;
  }
  return true;
}

// Samplers are shared by all entries with the same key and live until release. A failed creation
// is stored too, as a null handle, so that key is not tried again before then.
VkSampler TextureCache::sampler_for(u32 tsp, bool wrap) {
  const u32 key = sampler_key(tsp, wrap);
  if (auto it = samplers.find(key); it != samplers.end()) return it->second;
  if (!has_device()) return VK_NULL_HANDLE;

  // Textures whose coordinates stay within [0, 1] (give or take 1/64) clamp
  // whatever the TSP asks: repeating would bleed the far edge into filtering.
  auto mode = [wrap](bool clamp, bool flip) {
    if (clamp || !wrap) return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    return flip ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT : VK_SAMPLER_ADDRESS_MODE_REPEAT;
  };
  // Any nonzero value in bits 13-14 selects linear filtering. For example, with wrap set, tsp
  // 0x42000 has bits 13 and 18 set: linear filter, U mirrored, V repeated. A clamp bit (16 for U,
  // 15 for V) wins over the flip bit of the same axis.
  const VkFilter filter = ((tsp >> 13) & 3) != 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = filter;
  info.minFilter = filter;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = mode((tsp >> 16) & 1, (tsp >> 18) & 1);
  info.addressModeV = mode((tsp >> 15) & 1, (tsp >> 17) & 1);
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.mipLodBias = 0.0f;
  info.anisotropyEnable = VK_FALSE;
  info.maxAnisotropy = 1.0f;
  info.compareEnable = VK_FALSE;
  info.compareOp = VK_COMPARE_OP_ALWAYS;
  info.minLod = 0.0f;
  info.maxLod = 1000.0f;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.unnormalizedCoordinates = VK_FALSE;
  VkSampler sampler = VK_NULL_HANDLE;
  if (vkCreateSampler(context->device, &info, nullptr, &sampler) != VK_SUCCESS)
    sampler = VK_NULL_HANDLE;
  samplers.emplace(key, sampler);
  return sampler;
}

// sets_in_use_ mirrors the pool's allocations: raised here, lowered in free_entry and zeroed when
// release destroys the pool. It lets the limit be tested before the pool is asked for more than it
// was created with.
VkDescriptorSet TextureCache::make_set(VkSampler sampler, VkImageView view) {
  VkDescriptorSetAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (sets_in_use_ >= kMaxSets && !retired_.empty()) {
    // Rare: retired entries hold sets the pool needs. Once the device is
    // idle no frame samples them.
    vkDeviceWaitIdle(context->device);
    // Each set freed lowers sets_in_use_, so the limit is tested afresh below.
    free_retired();
  }
  if (sets_in_use_ >= kMaxSets ||
      vkAllocateDescriptorSets(context->device, &alloc, &set) != VK_SUCCESS) {
    error = "the descriptor pool is exhausted";
    return VK_NULL_HANDLE;
  }
  ++sets_in_use_;
  VkDescriptorImageInfo image{};
  image.sampler = sampler;
  image.imageView = view;
  // The image must be in this layout by the time a draw samples it through the set.
  image.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(context->device, 1, &write, 0, nullptr);
  return set;
}

// On failure, whatever was already created stays in the entry for free_entry to destroy later.
// Copies cannot be recorded inside a render pass, so a lookup that may miss has to come before the
// pass begins.
bool TextureCache::upload(VkCommandBuffer cmd, TextureEntry& entry,
                          const std::vector<u32>& pixels) {
  if (!has_device() || cmd == VK_NULL_HANDLE) return false;
  const u32 width = entry.info.width, height = entry.info.height;
  // The copy reads width x height pixels from the staging buffer.
  if (width == 0 || height == 0 || u64(width) * height != pixels.size()) return false;
  const VkDevice device = context->device;
  const VkDeviceSize bytes = VkDeviceSize(pixels.size()) * 4;
  // The copy runs only when the command buffer executes, so the staging buffer belongs to the
  // entry and lives as long as the image does.
  if (!entry.staging.ensure(*context, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false)) return false;
  entry.staging.write(pixels.data(), size_t(bytes), 0);

  entry.image = create_image_2d(device, VK_FORMAT_R8G8B8A8_UNORM, width, height,
                                VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
  if (entry.image == VK_NULL_HANDLE) return false;
  static constexpr VkMemoryPropertyFlags kDeviceLocal[] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT};
  if (!allocate_and_bind(*context, entry.image, kDeviceLocal, entry.memory)) return false;
  // The image is new, so its old contents can be discarded (UNDEFINED) and there is no earlier
  // access to wait for.
  record_colour_upload(cmd, entry.staging.buffer, entry.image, width, height,
                       VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0);

  entry.view = create_view_2d(device, entry.image, VK_FORMAT_R8G8B8A8_UNORM,
                              VK_IMAGE_ASPECT_COLOR_BIT);
  // The copy is already recorded at this point, so even after this failure the image and staging
  // buffer must outlive the frame.
  if (entry.view == VK_NULL_HANDLE) return false;
  return true;
}

// Returns null when the texture cannot be provided. palette is not part of the key, which is why
// set_palette has to drop the entries when the colours change.
VkDescriptorSet TextureCache::lookup(VkCommandBuffer cmd, u32 tcw, u32 tsp, bool wrap) {
  if (vram == nullptr || !has_device() || pool == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  const u64 key = texture_key(tcw, tsp, wrap, stride_width);
  if (auto it = entries.find(key); it != entries.end()) {
    TextureEntry& e = it->second;
    // A null set marks an earlier failed attempt: null is returned again without another decode,
    // and it still counts as a hit. A sample_hash of 0 means there is nothing to compare, so such
    // an entry is trusted until it is invalidated.
    if (e.set == VK_NULL_HANDLE || e.sample_hash == 0 ||
        e.info.sample_hash(vram, vram_size) == e.sample_hash) {
      ++hits;
      return e.set;
    }
    // The guest rewrote the texture without a write we were told about. The
    // frame that last sampled it has finished (the renderer waits for it
    // before recording this one), so it can go at once.
    ++revalidated;
    free_entry(e);
    entries.erase(it);
  }

  // The entry goes into the map before any step can fail. That remembers the failure and keeps
  // partly built Vulkan objects owned until the entry is freed.
  TextureEntry& e = entries.try_emplace(key).first->second;
  if (!make_texture_info(tcw, tsp, stride_width, e.info)) {
    ++failed;
    return VK_NULL_HANDLE;
  }
  if (!e.info.decode(vram, vram_size, palette, pixels_)) {
    ++failed;
    return VK_NULL_HANDLE;
  }
  e.sample_hash = e.info.sample_hash(vram, vram_size);
  if (!upload(cmd, e, pixels_)) {
    ++failed;
    return VK_NULL_HANDLE;
  }
  const VkSampler sampler = sampler_for(tsp, wrap);
  if (sampler == VK_NULL_HANDLE) {
    ++failed;
    error = "vkCreateSampler failed for the texture cache";
    return VK_NULL_HANDLE;
  }
  e.set = make_set(sampler, e.view);
  if (e.set == VK_NULL_HANDLE) {
    ++failed;
    return VK_NULL_HANDLE;
  }
  ++decoded;
  return e.set;
}

// A 1x1 opaque white texture, built on first use and kept outside entries, so invalidation never
// touches it. Unlike lookup, a failed attempt is tried again on the next call.
VkDescriptorSet TextureCache::fallback(VkCommandBuffer cmd) {
  if (fallback_entry.set != VK_NULL_HANDLE) return fallback_entry.set;
  if (!has_device() || pool == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  // Leftovers of a failed attempt belong to a frame that has finished by now.
  free_entry(fallback_entry);
  fallback_entry.info = TextureInfo{};
  fallback_entry.info.width = 1;
  fallback_entry.info.height = 1;
  const std::vector<u32> white{0xFFFFFFFFu};
  if (!upload(cmd, fallback_entry, white)) return VK_NULL_HANDLE;
  fallback_entry.sampler = sampler_for(0, false);
  if (fallback_entry.sampler == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  fallback_entry.set = make_set(fallback_entry.sampler, fallback_entry.view);
  return fallback_entry.set;
}

// The GPU must no longer be using the entry. Handles are nulled afterwards, so freeing the same
// entry twice does no harm. The image is destroyed before the memory bound to it.
void TextureCache::free_entry(TextureEntry& e) {
  if (context != nullptr && context->device != VK_NULL_HANDLE) {
    const VkDevice device = context->device;
    if (e.set != VK_NULL_HANDLE && pool != VK_NULL_HANDLE) {
      vkFreeDescriptorSets(device, pool, 1, &e.set);
      --sets_in_use_;
    }
    if (e.view != VK_NULL_HANDLE) vkDestroyImageView(device, e.view, nullptr);
    if (e.image != VK_NULL_HANDLE) vkDestroyImage(device, e.image, nullptr);
    if (e.memory != VK_NULL_HANDLE) vkFreeMemory(device, e.memory, nullptr);
  }
  e.set = VK_NULL_HANDLE;
  e.view = VK_NULL_HANDLE;
  e.image = VK_NULL_HANDLE;
  e.memory = VK_NULL_HANDLE;
  e.sampler = VK_NULL_HANDLE;  // shared: owned by the sampler map
  e.staging.destroy();
  e.sample_hash = 0;
}

// Evicts each entry whose guest bytes overlap one of the half-open ranges and returns how many
// went. Entries that failed to decode can be evicted too, which gives them a new attempt at the
// next lookup.
u32 TextureCache::invalidate(const VramRange* ranges, size_t count) {
  if (!has_device() || count == 0 || entries.empty()) return 0;
  // Sorted, merged ranges let each entry be checked by one binary search.
  merged_.clear();
  for (size_t i = 0; i < count; ++i)
    if (ranges[i].begin < ranges[i].end) merged_.push_back(ranges[i]);
  if (merged_.empty()) return 0;
  std::sort(merged_.begin(), merged_.end(),
            [](const VramRange& a, const VramRange& b) { return a.begin < b.begin; });
  size_t n = 0;
  // Ranges that touch are joined as well: [0x100,0x200), [0x200,0x280) and [0x400,0x500) become
  // [0x100,0x280) and [0x400,0x500). The results are disjoint, so their ends ascend as their
  // begins do, and the search below relies on that.
  for (size_t i = 1; i < merged_.size(); ++i) {
    if (merged_[i].begin <= merged_[n].end)
      merged_[n].end = std::max(merged_[n].end, merged_[i].end);
    else
      merged_[++n] = merged_[i];
  }
  merged_.resize(n + 1);

  doomed_.clear();
  for (const auto& [key, e] : entries) {
    const u32 size = e.info.byte_size();
    // Without a byte size there is no span to test, so only invalidate_all removes such an entry.
    if (size == 0) continue;
    // 64-bit arithmetic keeps address plus size from wrapping.
    const u64 begin = e.info.address, end = begin + size;
    // First merged range that ends after the texture starts.
    auto it = std::upper_bound(merged_.begin(), merged_.end(), begin,
                               [](u64 v, const VramRange& r) { return v < r.end; });
    // With the ranges above, a texture at [0x280,0x300) skips the first range, which ends at
    // 0x280, and finds the second. That one begins at 0x400, past the texture's end, so the entry
    // stays.
    if (it != merged_.end() && it->begin < end) doomed_.push_back(key);
  }
  if (doomed_.empty()) return 0;
  // Eviction is a second pass because erasing inside the loop above would invalidate its iterator.
  for (const u64 key : doomed_) {
    auto it = entries.find(key);
    retired_.push_back(std::move(it->second));
    entries.erase(it);
  }
  const u32 evicted = u32(doomed_.size());
  overwritten += evicted;
  return evicted;
}

u32 TextureCache::invalidate_range(u32 begin, u32 end) {
  const VramRange range{begin, end};
  return invalidate(&range, 1);
}

u32 TextureCache::invalidate_ranges(const std::vector<VramRange>& ranges) {
  return invalidate(ranges.data(), ranges.size());
}

// Unlike invalidate, this also takes entries without a byte size and leaves the overwritten count
// alone.
void TextureCache::invalidate_all() {
  if (!has_device()) return;
  for (auto& [key, e] : entries) retired_.push_back(std::move(e));
  entries.clear();
}

// The caller must make sure no pending frame uses these entries; both callers here wait for the
// device to go idle first.
void TextureCache::free_retired() {
  for (TextureEntry& e : retired_) free_entry(e);
  retired_.clear();
}

// Null data makes the size 0 and turns lookups off. Null palette_regs keeps the current palette.
// Entries are dropped even if the same pointer is passed again.
void TextureCache::set_vram(const u8* data, u64 size, const u32* palette_regs,
                            u32 palette_format) {
  vram = data;
  vram_size = data != nullptr ? size : 0;
  if (palette_regs != nullptr) convert_palette(palette_regs, palette_format & 3, palette);
  invalidate_all();
}

bool TextureCache::set_palette(const u32* palette_regs, u32 palette_format) {
  if (palette_regs == nullptr) return false;
  u32 converted[kPaletteEntries];
  convert_palette(palette_regs, palette_format & 3, converted);
  // The converted colours are compared, not the registers, so a register change that yields the
  // same colours keeps the cache. True is returned only when entries had to be dropped.
  if (std::memcmp(converted, palette, sizeof palette) == 0) return false;
  std::memcpy(palette, converted, sizeof palette);
  invalidate_all();
  return true;
}

// Can be called repeatedly: the first call clears context, and later ones find nothing to free.
// The guest memory pointer and the palette are kept for a following init.
void TextureCache::release() {
  if (has_device()) {
    const VkDevice device = context->device;
    vkDeviceWaitIdle(device);
    for (auto& [key, e] : entries) free_entry(e);
    free_retired();
    free_entry(fallback_entry);
    for (auto& [key, sampler] : samplers)
      if (sampler != VK_NULL_HANDLE) vkDestroySampler(device, sampler, nullptr);
    // The pool goes last because free_entry returns each set to it.
    if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, pool, nullptr);
  } else {
    for (auto& [key, e] : entries) e.staging.destroy();
    for (TextureEntry& e : retired_) e.staging.destroy();
    fallback_entry.staging.destroy();
  }
  entries.clear();
  retired_.clear();
  samplers.clear();
  fallback_entry.set = VK_NULL_HANDLE;
  fallback_entry.sampler = VK_NULL_HANDLE;
  pool = VK_NULL_HANDLE;
  sets_in_use_ = 0;
  set_layout = VK_NULL_HANDLE;
  context = nullptr;
}

}  // namespace vexil::render::vk
