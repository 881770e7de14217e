#include "render/vk/geometry_renderer.h"

#include <algorithm>

#include "render/vk/offscreen.h"
#include "render/vk/pipeline.h"
#include <cstring>

namespace vexil::render::vk {

namespace {

const u32 kVertexSpirv[] =
#include "render/vk/shaders/geometry.vert.inc"
    ;
const u32 kFragmentSpirv[] =
#include "render/vk/shaders/geometry.frag.inc"
    ;

// PCW, ISP/TSP and TSP bits the renderer reads.
constexpr u32 kPcwOffset = 1u << 2;
constexpr u32 kPcwTexture = 1u << 3;
constexpr u32 kIspZWriteDisable = 1u << 26;
constexpr u32 kTspIgnoreTextureAlpha = 1u << 19;
constexpr u32 kTspUseAlpha = 1u << 20;
constexpr u32 kTspColourClamp = 1u << 21;

VkBlendFactor source_factor(u32 instruction) {
  static const VkBlendFactor kTable[8] = {
      VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
      VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  return kTable[instruction & 7];
}

// Instructions 2 and 3 name the other colour when they are the destination's.
VkBlendFactor destination_factor(u32 instruction) {
  static const VkBlendFactor kTable[8] = {
      VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
      VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  return kTable[instruction & 7];
}

void colour_floats(u32 argb, float* out) {
  out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
  out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

u64 mix_key(u64 key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return key;
}

}  // namespace

void build_fog_block(const FogParams& fog, FogBlock& out) {
  out.fill(0.0f);
  // Pixel words hold red, green, blue, alpha from the lowest byte up.
  auto pixel = [&](u32 word, size_t at) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<float>((word >> (8 * i)) & 0xFF) / 255.0f;
  };
  // The clamp registers are 0xAARRGGBB.
  auto argb = [&](u32 word, size_t at) { colour_floats(word, &out[at]); };
  pixel(fog.ram_colour, 0);
  out[3] = 1.0f;
  pixel(fog.vertex_colour, 4);
  out[7] = 1.0f;
  argb(fog.clamp_min, 8);
  argb(fog.clamp_max, 12);
  out[16] = fog.density;
  for (size_t i = 0; i < 128; ++i) {
    out[20 + 2 * i] = static_cast<float>(fog.table_high[i]) / 255.0f;
    out[20 + 2 * i + 1] = static_cast<float>(fog.table_low[i]) / 255.0f;
  }
}

u32 GeometryRenderer::pipeline_key(const Strip& strip, bool translucent) {
  const u32 isp = strip.isp_tsp;
  u32 key = (isp >> 29) & 7;
  if (!translucent && !(isp & kIspZWriteDisable)) key |= 1u << 3;
  key |= ((isp >> 27) & 3) << 4;
  key |= ((strip.tsp >> 29) & 7) << 6;
  key |= ((strip.tsp >> 26) & 7) << 9;
  if (translucent) key |= 1u << 12;
  return key;
}

s32 GeometryRenderer::strip_flags(const Strip& strip, bool punch_through) {
  s32 flags = 0;
  if (strip.pcw & kPcwOffset) flags |= kShadeOffset;
  if (punch_through) flags |= kShadePunchThrough;
  if (strip.tsp & kTspUseAlpha) flags |= kShadeUseAlpha;
  flags |= static_cast<s32>((strip.tsp >> 22) & 3) << kShadeFogShift;
  if (strip.tsp & kTspColourClamp) flags |= kShadeColourClamp;
  return flags;
}

GeometryRenderer::~GeometryRenderer() {
  release();
  if (last_target_ != nullptr) last_target_->last_renderer_ = nullptr;
}

bool GeometryRenderer::init(Context* context, VkRenderPass render_pass) {
  release();
  context_ = context;
  render_pass_ = render_pass;
  if (context_ == nullptr || context_->device == VK_NULL_HANDLE) {
    error = "the geometry renderer needs a Vulkan device";
    return false;
  }
  VkDevice device = context_->device;

  vertex_module_ = create_shader_module(device, kVertexSpirv);
  fragment_module_ = create_shader_module(device, kFragmentSpirv);
  if (vertex_module_ == VK_NULL_HANDLE || fragment_module_ == VK_NULL_HANDLE) {
    error = "failed to create the geometry shader modules";
    return false;
  }

  texture_set_layout_ = create_set_layout(device, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                          VK_SHADER_STAGE_FRAGMENT_BIT);
  if (texture_set_layout_ == VK_NULL_HANDLE) {
    error = "vkCreateDescriptorSetLayout failed";
    return false;
  }

  if (!texture_cache.init(context_, texture_set_layout_)) {
    error = texture_cache.error;
    return false;
  }

  fog_set_layout_ = create_set_layout(device, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                                      VK_SHADER_STAGE_FRAGMENT_BIT);
  if (fog_set_layout_ == VK_NULL_HANDLE) {
    error = "vkCreateDescriptorSetLayout (fog) failed";
    return false;
  }

  VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
  VkDescriptorPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool.maxSets = 1;
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &pool_size;
  if (vkCreateDescriptorPool(device, &pool, nullptr, &fog_pool_) != VK_SUCCESS) {
    fog_pool_ = VK_NULL_HANDLE;
    error = "vkCreateDescriptorPool (fog) failed";
    return false;
  }

  VkDescriptorSetAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = fog_pool_;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &fog_set_layout_;
  if (vkAllocateDescriptorSets(device, &alloc, &fog_set_) != VK_SUCCESS) fog_set_ = VK_NULL_HANDLE;
  if (fog_set_ == VK_NULL_HANDLE ||
      !fog_buffer_.ensure(*context_, kFogBlockBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, false)) {
    error = "cannot set up the fog uniform buffer";
    return false;
  }
  build_fog_block(FogParams{}, fog_block_);
  fog_buffer_.write(fog_block_.data(), kFogBlockBytes, 0);
  VkDescriptorBufferInfo buffer_info{fog_buffer_.buffer, 0, kFogBlockBytes};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = fog_set_;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  write.pBufferInfo = &buffer_info;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

  const VkDescriptorSetLayout set_layouts[2] = {texture_set_layout_, fog_set_layout_};
  VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                            sizeof(GeometryPush)};
  layout_ = create_pipeline_layout(device, set_layouts, range);
  if (layout_ == VK_NULL_HANDLE) {
    error = "vkCreatePipelineLayout failed";
    return false;
  }
  return true;
}

void GeometryRenderer::set_vram(const u8* vram, u64 size, const u32* palette_regs,
                                u32 palette_format) {
  texture_cache.set_vram(vram, size, palette_regs, palette_format);
  clear_frame_textures();
}

VkPipeline GeometryRenderer::pipeline_for(u32 key) {
  key &= 0x1FFF;
  if (auto it = pipelines_.find(key); it != pipelines_.end()) return it->second;
  if (context_ == nullptr || context_->device == VK_NULL_HANDLE || layout_ == VK_NULL_HANDLE) {
    return VK_NULL_HANDLE;
  }

  static constexpr VkVertexInputBindingDescription kBinding{0, kVertexFloats * sizeof(float),
                                                           VK_VERTEX_INPUT_RATE_VERTEX};
  static constexpr VkVertexInputAttributeDescription kAttributes[4] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 20},
      {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 36},
  };
  PipelineDesc desc;
  desc.vertex = vertex_module_;
  desc.fragment = fragment_module_;
  desc.bindings = {&kBinding, 1};
  desc.attributes = kAttributes;
  desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  const u32 cull = (key >> 4) & 3;
  // Mode 1 (cull small polygons) culls nothing here.
  desc.cull = cull == 2 ? VK_CULL_MODE_FRONT_BIT : cull == 3 ? VK_CULL_MODE_BACK_BIT
                                                            : VK_CULL_MODE_NONE;
  // The compare modes number as Vulkan's do: NEVER, LESS, EQUAL, ... ALWAYS.
  desc.depth_test = true;
  desc.depth_write = (key & (1u << 3)) != 0;
  desc.depth_compare = static_cast<VkCompareOp>(key & 7);
  if (key & (1u << 12)) {
    desc.blend = true;
    desc.src_factor = source_factor((key >> 6) & 7);
    desc.dst_factor = destination_factor((key >> 9) & 7);
  }
  desc.layout = layout_;
  desc.render_pass = render_pass_;

  const VkPipeline pipeline = create_graphics_pipeline(context_->device, desc);
  if (pipeline == VK_NULL_HANDLE) {
    error = "vkCreateGraphicsPipelines failed";
    return VK_NULL_HANDLE;
  }
  pipelines_.emplace(key, pipeline);
  stats.pipelines = static_cast<u32>(pipelines_.size());
  return pipeline;
}

void GeometryRenderer::clear_frame_textures() {
  frame_textures_.clear();
  std::fill(frame_index_.begin(), frame_index_.end(), 0u);
}

int GeometryRenderer::find_frame_texture(u64 key) const {
  if (frame_index_.empty()) return -1;
  const size_t mask = frame_index_.size() - 1;
  for (size_t slot = mix_key(key) & mask;; slot = (slot + 1) & mask) {
    const u32 entry = frame_index_[slot];
    if (entry == 0) return -1;
    if (frame_textures_[entry - 1].key == key) return static_cast<int>(entry - 1);
  }
}

int GeometryRenderer::add_frame_texture(u64 key) {
  // Keep the index at most half full so probes stay short and always end.
  if ((frame_textures_.size() + 1) * 2 > frame_index_.size()) {
    size_t size = std::max<size_t>(64, frame_index_.size() * 2);
    frame_index_.assign(size, 0u);
    const size_t mask = size - 1;
    for (size_t i = 0; i < frame_textures_.size(); ++i) {
      size_t slot = mix_key(frame_textures_[i].key) & mask;
      while (frame_index_[slot] != 0) slot = (slot + 1) & mask;
      frame_index_[slot] = static_cast<u32>(i + 1);
    }
  }
  const size_t mask = frame_index_.size() - 1;
  size_t slot = mix_key(key) & mask;
  while (frame_index_[slot] != 0) slot = (slot + 1) & mask;
  frame_textures_.push_back(FrameTexture{key, 0, 0, false, VK_NULL_HANDLE});
  frame_index_[slot] = static_cast<u32>(frame_textures_.size());
  return static_cast<int>(frame_textures_.size() - 1);
}

void GeometryRenderer::prepare_textures(VkCommandBuffer cmd, const Scene& scene) {
  clear_frame_textures();
  fallback_set_ = texture_cache.fallback(cmd);
  for (const auto& list : scene.lists) {
    for (const Strip& strip : list) {
      if (!(strip.pcw & kPcwTexture)) continue;
      const u64 key = frame_texture_key(strip.tcw, strip.tsp);
      int index = find_frame_texture(key);
      if (index < 0) {
        index = add_frame_texture(key);
        frame_textures_[index].tcw = strip.tcw;
      }
      FrameTexture& t = frame_textures_[index];
      t.tsp = strip.tsp;
      if (!t.wrap) t.wrap = scene.needs_wrap(strip);
    }
  }
  for (FrameTexture& t : frame_textures_) {
    t.set = texture_cache.lookup(cmd, t.tcw, t.tsp, t.wrap);
  }
}

void GeometryRenderer::sort_translucent(size_t begin, size_t end) {
  const size_t n = end - begin;
  DrawItem* items = draw_list_.data() + begin;
  // Stable, ascending mean depth: the farthest (smallest 1/w) first. A NaN
  // depth compares false both ways and keeps its place.
  if (n <= 32) {
    for (size_t i = 1; i < n; ++i) {
      const DrawItem item = items[i];
      size_t j = i;
      while (j > 0 && item.depth < items[j - 1].depth) {
        items[j] = items[j - 1];
        --j;
      }
      items[j] = item;
    }
    return;
  }
  sort_scratch_.resize(n);
  DrawItem* from = items;
  DrawItem* to = sort_scratch_.data();
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) to[out++] = (from[b].depth < from[a].depth) ? from[b++] : from[a++];
      while (a < mid) to[out++] = from[a++];
      while (b < hi) to[out++] = from[b++];
    }
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + n, items);
}

void GeometryRenderer::draw(VkCommandBuffer cmd, const Scene& scene, const FrameParams& params) {
  const GeometryStats previous = stats;
  stats = GeometryStats{};
  stats.pipelines = previous.pipelines;
  if (scene.vertices.empty() || context_ == nullptr || layout_ == VK_NULL_HANDLE) return;

  const size_t vertex_count = scene.vertices.size();
  vertex_floats_.resize(vertex_count * kVertexFloats);
  float* f = vertex_floats_.data();
  for (const Vertex& v : scene.vertices) {
    f[0] = v.x;
    f[1] = v.y;
    f[2] = v.z;
    f[3] = v.u;
    f[4] = v.v;
    colour_floats(v.base, f + 5);
    colour_floats(v.offset, f + 9);
    f += kVertexFloats;
  }
  const VkDeviceSize bytes = vertex_floats_.size() * sizeof(float);
  if (!vertex_buffer_.ensure(*context_, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, false)) return;
  vertex_buffer_.write(vertex_floats_.data(), bytes, 0);
  const VkDeviceSize zero = 0;
  vkCmdBindVertexBuffers(cmd, 0, 1, &vertex_buffer_.buffer, &zero);

  GeometryPush push;
  push.scale[0] = 2.0f / params.viewport_width;
  push.scale[1] = 2.0f / params.viewport_height;
  push.offset[0] = -1.0f - 2.0f * params.viewport_x / params.viewport_width;
  push.offset[1] = -1.0f - 2.0f * params.viewport_y / params.viewport_height;
  push.alpha_ref = params.alpha_ref;

  build_fog_block(params.fog, fog_block_);
  fog_buffer_.write(fog_block_.data(), kFogBlockBytes, 0);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 1, 1, &fog_set_, 0,
                          nullptr);

  draw_list_.clear();
  auto add_list = [&](u32 list, bool translucent, bool punch_through) {
    for (const Strip& strip : scene.lists[list]) {
      draw_list_.push_back(DrawItem{&strip, translucent ? scene.mean_depth(strip) : 0.0f,
                                    translucent, punch_through});
    }
  };
  add_list(kListOpaque, false, false);
  add_list(kListPunchThrough, false, true);
  const size_t translucent_begin = draw_list_.size();
  add_list(kListTranslucent, true, false);
  sort_translucent(translucent_begin, draw_list_.size());

  VkPipeline bound_pipeline = VK_NULL_HANDLE;
  VkDescriptorSet bound_set = VK_NULL_HANDLE;
  for (const DrawItem& item : draw_list_) {
    const Strip& strip = *item.strip;
    // The strip's range comes from guest data: never let the GPU read past
    // the vertices this frame uploaded.
    if (strip.first >= vertex_count || strip.count == 0) continue;
    const u32 count = static_cast<u32>(std::min<u64>(strip.count, vertex_count - strip.first));

    const u32 key = pipeline_key(strip, item.translucent);
    RecentPipeline& recent = recent_[key & 0xFF];
    VkPipeline pipeline;
    if (recent.stamp == key + 1) {
      pipeline = recent.pipeline;
    } else {
      pipeline = pipeline_for(key);
      recent.stamp = key + 1;
      recent.pipeline = pipeline;
    }
    if (pipeline == VK_NULL_HANDLE) continue;

    s32 flags = 0;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (strip.pcw & kPcwTexture) {
      const int index = find_frame_texture(frame_texture_key(strip.tcw, strip.tsp));
      if (index >= 0) set = frame_textures_[index].set;
    }
    if (set != VK_NULL_HANDLE) {
      flags = static_cast<s32>((strip.tsp >> 6) & 3) | kShadeTextured;
      if (strip.tsp & kTspIgnoreTextureAlpha) flags |= kShadeIgnoreTextureAlpha;
    } else {
      set = fallback_set_;
    }
    // The shaders always read set 0: with neither a texture nor the fallback
    // the strip cannot be drawn.
    if (set == VK_NULL_HANDLE) continue;

    if (pipeline != bound_pipeline) {
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      bound_pipeline = pipeline;
    }
    if (set != bound_set) {
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set, 0, nullptr);
      bound_set = set;
    }
    if (flags & kShadeTextured) ++stats.textured;

    flags |= strip_flags(strip, item.punch_through);
    if (item.punch_through) ++stats.punch_through;
    if (item.translucent) ++stats.translucent;

    push.flags = flags;
    push.clip[0] = strip.clip_x0;
    push.clip[1] = strip.clip_y0;
    push.clip[2] = strip.clip_x1;
    push.clip[3] = strip.clip_y1;
    push.clip_mode = static_cast<s32>(strip.clip_mode);
    vkCmdPushConstants(cmd, layout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof push, &push);
    vkCmdDraw(cmd, count, 1, strip.first, 0);
    ++stats.draws;
    stats.vertices += count;
  }
}

void GeometryRenderer::release() {
  if (context_ != nullptr && context_->device != VK_NULL_HANDLE) {
    VkDevice device = context_->device;
    vkDeviceWaitIdle(device);
    for (auto& [key, pipeline] : pipelines_) vkDestroyPipeline(device, pipeline, nullptr);
    texture_cache.release();
    if (texture_set_layout_ != VK_NULL_HANDLE) {
      vkDestroyDescriptorSetLayout(device, texture_set_layout_, nullptr);
    }
    vertex_buffer_.destroy();
    fog_buffer_.destroy();
    if (fog_pool_ != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, fog_pool_, nullptr);
    if (fog_set_layout_ != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, fog_set_layout_, nullptr);
    if (layout_ != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, layout_, nullptr);
    if (vertex_module_ != VK_NULL_HANDLE) vkDestroyShaderModule(device, vertex_module_, nullptr);
    if (fragment_module_ != VK_NULL_HANDLE) vkDestroyShaderModule(device, fragment_module_, nullptr);
  }
  pipelines_.clear();
  stats.pipelines = 0;
  recent_.fill(RecentPipeline{});
  clear_frame_textures();
  fallback_set_ = VK_NULL_HANDLE;
  texture_set_layout_ = VK_NULL_HANDLE;
  fog_pool_ = VK_NULL_HANDLE;
  fog_set_ = VK_NULL_HANDLE;
  fog_set_layout_ = VK_NULL_HANDLE;
  layout_ = VK_NULL_HANDLE;
  vertex_module_ = VK_NULL_HANDLE;
  fragment_module_ = VK_NULL_HANDLE;
  render_pass_ = VK_NULL_HANDLE;
  context_ = nullptr;
}

}  // namespace vexil::render::vk
