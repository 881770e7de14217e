/*
 * Turns the strips of a decoded scene into Vulkan draws inside a render pass that the caller owns.
 * For each frame, prepare_textures must run before draw: it collects the distinct textures of the
 * scene and resolves each to a descriptor set, and draw looks those sets up again by the same key.
 * draw then expands strips to triangle lists in one mapped buffer, sorts the translucent ones by
 * depth and merges neighbours of equal state into single draws. Pipelines are made on first use
 * from a packed state key plus a shading variant, and are kept until release. init builds the
 * fixed objects, with the pipeline layout last, so a null layout_ marks a renderer that is not
 * ready.
 */
#include "render/vk/geometry_renderer.h"

#include <algorithm>

#include "render/vk/offscreen.h"
#include "render/vk/pipeline.h"
#include <cstring>

namespace vexil::render::vk {

namespace {

// Each include supplies the words of one SPIR-V module as the array's initialiser. init loads the
// vertex module and just one of the two fragment modules.
const u32 kVertexSpirv[] =
#include "render/vk/shaders/geometry.vert.inc"
    ;
const u32 kFragmentSpirv[] =
#include "render/vk/shaders/geometry.frag.inc"
    ;
const u32 kFragmentDepthSpirv[] =
#include "render/vk/shaders/geometry_frag_depth.frag.inc"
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
  // The mask keeps the index inside the eight entries whatever the caller passes.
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

// Unpacks 0xAARRGGBB into red, green, blue, alpha order: 0x80FF0000 gives 1, 0, 0, 0.502. `out`
// must have room for four floats.
void colour_floats(u32 argb, float* out) {
  out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
  out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

// The hash index uses only the low bits of the result, and the low bits of a product depend only
// on the low bits of its factors. The first shift therefore brings the high half of the key down
// before the multiplication, and the second brings the well-mixed high bits down after it.
u64 mix_key(u64 key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return key;
}

}  // namespace

// Lays the block out in groups of four floats: RAM colour at 0, vertex colour at 4, clamp minimum
// at 8, clamp maximum at 12, density at 16. Floats 17 to 19 stay zero as padding so the table
// starts on a group boundary at 20. The fragment shader's uniform block has to agree with these
// positions.
void build_fog_block(const FogParams& fog, FogBlock& out) {
  out.fill(0.0f);
  // Pixel words hold red, green, blue, alpha from the lowest byte up.
  auto pixel = [&](u32 word, size_t at) {
    // For 0x00FF8040 this stores 0.251, 0.502, 1.0 and 0.
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<float>((word >> (8 * i)) & 0xFF) / 255.0f;
  };
  // The clamp registers are 0xAARRGGBB.
  auto argb = [&](u32 word, size_t at) { colour_floats(word, &out[at]); };
  pixel(fog.ram_colour, 0);
  // Replaces the alpha that pixel() has just stored from the top byte, so it has to come after
  // that call; the same goes for float 7.
  out[3] = 1.0f;
  pixel(fog.vertex_colour, 4);
  out[7] = 1.0f;
  argb(fog.clamp_min, 8);
  argb(fog.clamp_max, 12);
  out[16] = fog.density;
  // Each entry becomes a high, low pair: entry 1 lands in floats 22 and 23, and entry 127 ends the
  // block at float 275.
  for (size_t i = 0; i < 128; ++i) {
    out[20 + 2 * i] = static_cast<float>(fog.table_high[i]) / 255.0f;
    out[20 + 2 * i + 1] = static_cast<float>(fog.table_low[i]) / 255.0f;
  }
}

// Packs the fixed-function state into 13 bits that pipeline_for unpacks: compare mode in 0-2,
// depth write in 3, cull mode in 4-5, source blend in 6-8, destination blend in 9-11, translucent
// in 12. A translucent strip with isp_tsp 0xC0000000 and tsp 0x94000000 gives 6 | 4 << 6 | 5 << 9
// | 1 << 12 = 0x1B06, which is greater-or-equal with source alpha over one minus source alpha.
// Both functions must change together.
u32 GeometryRenderer::pipeline_key(const Strip& strip, bool translucent) {
  const u32 isp = strip.isp_tsp;
  u32 key = (isp >> 29) & 7;
  // Translucent strips never write depth, whatever their own bit says, so one cannot hide another
  // that is drawn after it.
  if (!translucent && !(isp & kIspZWriteDisable)) key |= 1u << 3;
  key |= ((isp >> 27) & 3) << 4;
  key |= ((strip.tsp >> 29) & 7) << 6;
  key |= ((strip.tsp >> 26) & 7) << 9;
  if (translucent) key |= 1u << 12;
  return key;
}

// Gathers the flags that do not depend on a texture being found; draw ORs in the texture ones
// itself. Fog mode is a two-bit number shifted into place, not a single flag.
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
  // The target keeps a pointer back to this renderer, which would dangle once the destructor ends.
  if (last_target_ != nullptr) last_target_->last_renderer_ = nullptr;
}

// May be called again at any time, since it releases the earlier objects first. A failure part-way
// leaves what was already made in the members, and the next release frees it. The render pass is
// only borrowed.
bool GeometryRenderer::init(Context* context, VkRenderPass render_pass) {
  release();
  context_ = context;
  render_pass_ = render_pass;
  if (context_ == nullptr || context_->device == VK_NULL_HANDLE) {
    error = "the geometry renderer needs a Vulkan device";
    return false;
  }
  VkDevice device = context_->device;

  // The rasteriser's depth needs depth clamp (no primitive may be clipped
  // by its depth) and a floating-point buffer, whose precision follows 1/w
  // down to the far distance as the logarithmic depth's does.
  const VkFormat depth_format = choose_depth_format(context_->physical_device);
  raster_depth_ = context_->depth_clamp && (depth_format == VK_FORMAT_D32_SFLOAT ||
                                            depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT);
  vertex_module_ = create_shader_module(device, kVertexSpirv);
  // The choice has to match what pipeline_for builds: raster_depth_ also sets the vertex shader's
  // constant 0 and the pipeline's depth clamp.
  fragment_module_ = raster_depth_ ? create_shader_module(device, kFragmentSpirv)
                                   : create_shader_module(device, kFragmentDepthSpirv);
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

  // The cache gets this layout because draw binds the sets it hands out as set 0 of layout_.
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

  // The pool holds exactly one set, which is freed along with the pool; that is why release never
  // frees fog_set_ by itself.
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
  // The descriptor is written once and names this VkBuffer for good. draw may rewrite the buffer's
  // contents but must not make it grow, as a new buffer would leave the set pointing at the old
  // one.
  VkDescriptorBufferInfo buffer_info{fog_buffer_.buffer, 0, kFogBlockBytes};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = fog_set_;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  write.pBufferInfo = &buffer_info;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

  // The array position is the set number: texture at 0, fog at 1. draw passes the same numbers
  // when it binds.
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

// Sets resolved from the earlier memory must not be reused, so the frame's table is emptied. Until
// prepare_textures runs again, draw finds no textures and textured strips take the fallback set.
void GeometryRenderer::set_vram(const u8* vram, u64 size, const u32* palette_regs,
                                u32 palette_format) {
  texture_cache.set_vram(vram, size, palette_regs, palette_format);
  clear_frame_textures();
}

// Returns the pipeline for a state key and shading variant, creating it on the first request. The
// masks keep the two fields apart in full_key: 13 bits of state below, 12 bits of variant above.
// Returns null when the renderer is not ready or creation fails; a failure is not stored in the
// map.
VkPipeline GeometryRenderer::pipeline_for(u32 key, u32 variant) {
  key &= 0x1FFF;
  variant &= 0xFFF;
  const u32 full_key = key | variant << 13;
  if (auto it = pipelines_.find(full_key); it != pipelines_.end()) return it->second;
  if (context_ == nullptr || context_->device == VK_NULL_HANDLE || layout_ == VK_NULL_HANDLE) {
    return VK_NULL_HANDLE;
  }

  static constexpr VkVertexInputBindingDescription kBinding{0, kVertexFloats * sizeof(float),
                                                           VK_VERTEX_INPUT_RATE_VERTEX};
  // Offsets in bytes of position, texture coordinate, base colour and offset colour. They mirror
  // the order in which draw fills its floats (0, 3, 5 and 9), so a change to one needs the other.
  static constexpr VkVertexInputAttributeDescription kAttributes[4] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 20},
      {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 36},
  };
  const VkBool32 raster_depth = raster_depth_ ? VK_TRUE : VK_FALSE;
  static constexpr VkSpecializationMapEntry kVertexEntry{0, 0, sizeof(VkBool32)};
  // The specialization structures point at locals of this function, which stay alive until
  // create_graphics_pipeline has returned.
  const VkSpecializationInfo vertex_constants{1, &kVertexEntry, sizeof raster_depth, &raster_depth};
  // constant_id 1: the shading flags; 2: the clip mode as the strip gives it.
  const s32 shading[2] = {s32(variant & 0x3FF), (variant >> 10) == 0 ? 0 : s32(variant >> 10) + 1};
  static constexpr VkSpecializationMapEntry kFragmentEntries[2] = {{1, 0, sizeof(s32)},
                                                                  {2, sizeof(s32), sizeof(s32)}};
  const VkSpecializationInfo fragment_constants{2, kFragmentEntries, sizeof shading, shading};

  PipelineDesc desc;
  desc.vertex = vertex_module_;
  desc.fragment = fragment_module_;
  desc.vertex_constants = &vertex_constants;
  desc.fragment_constants = &fragment_constants;
  desc.depth_clamp = raster_depth_;
  desc.bindings = {&kBinding, 1};
  desc.attributes = kAttributes;
  desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  const u32 cull = (key >> 4) & 3;
  // Mode 1 (cull small polygons) culls nothing here.
  desc.cull = cull == 2 ? VK_CULL_MODE_FRONT_BIT : cull == 3 ? VK_CULL_MODE_BACK_BIT
                                                            : VK_CULL_MODE_NONE;
  // The compare modes number as Vulkan's do: NEVER, LESS, EQUAL, ... ALWAYS.
  desc.depth_test = true;
  desc.depth_write = (key & (1u << 3)) != 0;
  desc.depth_compare = static_cast<VkCompareOp>(key & 7);
  // The blend factors count only for translucent keys; otherwise the description keeps its default
  // blend state.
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
  pipelines_.emplace(full_key, pipeline);
  // One flag for each possible 13-bit key, so that stats.pipelines counts distinct states while
  // stats.variants counts real pipelines. One key used with three variants adds 1 to the first and
  // 3 to the second.
  if (state_keys_.empty()) state_keys_.assign(0x2000, false);
  if (!state_keys_[key]) {
    state_keys_[key] = true;
    ++stats.pipelines;
  }
  stats.variants = static_cast<u32>(pipelines_.size());
  return pipeline;
}

// The index is zeroed but keeps its size, so later frames need not grow it again. Zero marks a
// free slot, which is why stored positions are one too high.
void GeometryRenderer::clear_frame_textures() {
  frame_textures_.clear();
  std::fill(frame_index_.begin(), frame_index_.end(), 0u);
}

// Linear probing from the hashed slot, wrapping at the end: in a table of 64, slot 63 is followed
// by slot 0. The mask works because the size is a power of two, and the loop ends because
// add_frame_texture always leaves free slots.
int GeometryRenderer::find_frame_texture(u64 key) const {
  if (frame_index_.empty()) return -1;
  const size_t mask = frame_index_.size() - 1;
  for (size_t slot = mix_key(key) & mask;; slot = (slot + 1) & mask) {
    const u32 entry = frame_index_[slot];
    if (entry == 0) return -1;
    if (frame_textures_[entry - 1].key == key) return static_cast<int>(entry - 1);
  }
}

// Does not look for duplicates, so the caller must have had -1 from find_frame_texture first.
// Returns a position rather than a pointer, because later additions may move the vector's storage.
int GeometryRenderer::add_frame_texture(u64 key) {
  // Keep the index at most half full so probes stay short and always end.
  if ((frame_textures_.size() + 1) * 2 > frame_index_.size()) {
    // Starts at 64 slots and doubles. The 33rd texture makes 33 * 2 = 66 exceed 64, so the table
    // goes to 128, and every entry is placed anew because the mask has changed.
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

// Works in two passes. The first finds the distinct textures and gathers what all their strips
// need; the second asks the cache once for each texture, when the answer for wrap is final.
void GeometryRenderer::prepare_textures(VkCommandBuffer cmd, const Scene& scene) {
  // Every frame recorded earlier with this renderer has finished (see draw),
  // so textures invalidated since are no longer sampled.
  texture_cache.free_retired();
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
      // Wrap is sticky: a single strip that needs it sets it for every strip sharing the texture.
      if (!t.wrap) t.wrap = scene.needs_wrap(strip);
    }
  }
  for (FrameTexture& t : frame_textures_) {
    t.set = texture_cache.lookup(cmd, t.tcw, t.tsp, t.wrap);
  }
}

// Sorts draw_list_[begin, end) in place, with insertion sort for up to 32 items and a bottom-up
// merge sort above that. Stability matters because strips of equal depth must blend in the order
// the scene lists them.
void GeometryRenderer::sort_translucent(size_t begin, size_t end) {
  const size_t n = end - begin;
  DrawItem* items = draw_list_.data() + begin;
  // Stable, ascending mean depth: the farthest (smallest 1/w) first. A NaN
  // depth compares false both ways and keeps its place.
  if (n <= 32) {
    for (size_t i = 1; i < n; ++i) {
      const DrawItem item = items[i];
      size_t j = i;
      // The strict comparison stops at an equal depth, which is what keeps the order of ties.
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
      // Clamping to n handles a short tail. With 100 items and width 64 the runs are 0-64 and
      // 64-100; where no second run exists, mid equals hi and the first is simply copied.
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      // The second run wins only when strictly smaller, so ties take the earlier item.
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) to[out++] = (from[b].depth < from[a].depth) ? from[b++] : from[a++];
      while (a < mid) to[out++] = from[a++];
      while (b < hi) to[out++] = from[b++];
    }
    std::swap(from, to);
  }
  // Each pass swaps the two buffers, so after an odd number of passes the result sits in the
  // scratch. 100 items take seven passes (widths 1 to 64) and need this copy.
  if (from != items) std::copy(from, from + n, items);
}

// Records the whole scene into `cmd`, which must be inside a render pass compatible with the one
// given to init. The fog and vertex buffers are overwritten from their start on each call, so the
// GPU must have finished the previous frame first. DrawItems point into scene.lists, so the scene
// must not change meanwhile.
void GeometryRenderer::draw(VkCommandBuffer cmd, const Scene& scene, const FrameParams& params) {
  // The two pipeline counts run over the renderer's life and are carried across the reset; the
  // other counters start afresh with each call.
  const GeometryStats previous = stats;
  stats = GeometryStats{};
  stats.pipelines = previous.pipelines;
  stats.variants = previous.variants;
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

  GeometryPush push;
  // Chosen so that x * scale + offset takes the viewport to -1..1. With viewport_x 100 and width
  // 640 the offset is -1.3125, so x = 100 gives -1 and x = 740 gives 1. The viewport's width and
  // height must not be zero.
  push.scale[0] = 2.0f / params.viewport_width;
  push.scale[1] = 2.0f / params.viewport_height;
  push.offset[0] = -1.0f - 2.0f * params.viewport_x / params.viewport_width;
  push.offset[1] = -1.0f - 2.0f * params.viewport_y / params.viewport_height;
  push.alpha_ref = params.alpha_ref;

  build_fog_block(params.fog, fog_block_);
  fog_buffer_.write(fog_block_.data(), kFogBlockBytes, 0);
  // Bound once for all draws: every pipeline here shares layout_, so changing pipelines or set 0
  // does not disturb set 1.
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 1, 1, &fog_set_, 0,
                          nullptr);

  draw_list_.clear();
  auto add_list = [&](u32 list, bool translucent, bool punch_through) {
    for (const Strip& strip : scene.lists[list]) {
      // Only translucent strips are sorted, so the others skip the mean depth and carry 0.
      draw_list_.push_back(DrawItem{&strip, translucent ? scene.mean_depth(strip) : 0.0f,
                                    translucent, punch_through});
    }
  };
  // Translucent strips come last because they blend over what is already in the target and are
  // tested against the depth the first two lists wrote.
  add_list(kListOpaque, false, false);
  add_list(kListPunchThrough, false, true);
  const size_t translucent_begin = draw_list_.size();
  add_list(kListTranslucent, true, false);
  sort_translucent(translucent_begin, draw_list_.size());

  // Strips become triangle lists, each triangle with its vertices in the
  // order a strip gives them (so the same facing, interpolation and first
  // vertex), and runs of strips with the same pipeline, texture and push
  // constants become one draw: a software driver pays for every draw. The
  // triangles' vertices are copied into the buffer in draw order. Strips of
  // a decoded display list never share vertices, so three copies per vertex
  // are enough; the cap only bounds scenes whose strips overlap.
  u64 list_total = 0;
  for (const DrawItem& item : draw_list_) {
    const Strip& strip = *item.strip;
    if (strip.first >= vertex_count || strip.count < 3) continue;
    list_total += 3 * (std::min<u64>(strip.count, vertex_count - strip.first) - 2);
  }
  list_total = std::min<u64>(list_total, 3 * u64(vertex_count) + 3072);
  // Stays null when there are no triangles. Nothing writes through it then, because the space
  // check in the loop below rejects every strip that needs vertices.
  float* list = nullptr;
  if (list_total != 0) {
    const VkDeviceSize bytes = list_total * kVertexFloats * sizeof(float);
    if (!vertex_buffer_.ensure(*context_, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, false)) return;
    list = static_cast<float*>(vertex_buffer_.mapped);
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vertex_buffer_.buffer, &zero);
  }
  u64 written = 0;

  VkPipeline bound_pipeline = VK_NULL_HANDLE;
  VkDescriptorSet bound_set = VK_NULL_HANDLE;
  GeometryPush pushed;
  bool pushed_once = false;
  // The run of strips not yet drawn: its state and its first vertex.
  VkPipeline run_pipeline = VK_NULL_HANDLE;
  VkDescriptorSet run_set = VK_NULL_HANDLE;
  GeometryPush run_push;
  u64 run_first = 0;
  // Draws the vertices from run_first up to written, first recording just the state that differs
  // from what is bound. It must run before the run_ variables change, since the pending vertices
  // belong to the old state. With nothing pending it does nothing.
  auto flush = [&] {
    const u64 n = written - run_first;
    if (n == 0) return;
    if (run_pipeline != bound_pipeline) {
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, run_pipeline);
      bound_pipeline = run_pipeline;
    }
    if (run_set != bound_set) {
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &run_set, 0,
                              nullptr);
      bound_set = run_set;
    }
    // `pushed` holds no meaningful value until the first push, so the flag is tested before the
    // comparison.
    if (!pushed_once || std::memcmp(&run_push, &pushed, sizeof pushed) != 0) {
      // Vulkan wants the stage flags here to cover those of the layout's push constant range, so
      // they repeat the ones used in init.
      vkCmdPushConstants(cmd, layout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                         0, sizeof run_push, &run_push);
      pushed = run_push;
      pushed_once = true;
    }
    vkCmdDraw(cmd, static_cast<u32>(n), 1, static_cast<u32>(run_first), 0);
    run_first = written;
  };

  for (const DrawItem& item : draw_list_) {
    const Strip& strip = *item.strip;
    // The strip's range comes from guest data: never let the GPU read past
    // the vertices this frame uploaded.
    if (strip.first >= vertex_count || strip.count == 0) continue;
    // With 100 vertices, a strip with first 98 and count 5 is cut to 2 and then yields no
    // triangle. A count of 5 that fits needs 3 * 3 = 9 list vertices.
    const u32 count = static_cast<u32>(std::min<u64>(strip.count, vertex_count - strip.first));
    const u64 needed = count >= 3 ? 3 * u64(count - 2) : 0;
    // `written` never passes list_total, so the subtraction cannot wrap. A strip that does not fit
    // is left out whole, and a smaller one after it may still be drawn.
    if (needed > list_total - written) continue;

    s32 flags = 0;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (strip.pcw & kPcwTexture) {
      const int index = find_frame_texture(frame_texture_key(strip.tcw, strip.tsp));
      if (index >= 0) set = frame_textures_[index].set;
    }
    if (set != VK_NULL_HANDLE) {
      // The texture's shading mode and the textured flag are set only when a real set was found,
      // so a strip on the fallback set is shaded as untextured.
      flags = static_cast<s32>((strip.tsp >> 6) & 3) | kShadeTextured;
      if (strip.tsp & kTspIgnoreTextureAlpha) flags |= kShadeIgnoreTextureAlpha;
    } else {
      set = fallback_set_;
    }
    // The shaders always read set 0: with neither a texture nor the fallback
    // the strip cannot be drawn.
    if (set == VK_NULL_HANDLE) continue;
    flags |= strip_flags(strip, item.punch_through);

    const u32 key = pipeline_key(strip, item.translucent);
    const u32 variant = shading_variant(flags, strip.clip_mode);
    // The added 1 makes key 0 with variant 0 give stamp 1 rather than 0.
    const u32 stamp = (key | variant << 13) + 1;
    // A direct-mapped cache of 256 slots that spares most strips the map lookup. Key 0x0E with
    // variant 1 goes to slot 0x73. Two states may share a slot, but the full stamp is compared, so
    // a clash costs a lookup and never yields the wrong pipeline.
    RecentPipeline& recent = recent_[(key + variant * 0x65u) & 0xFF];
    VkPipeline pipeline;
    if (recent.stamp == stamp) {
      pipeline = recent.pipeline;
    } else {
      pipeline = pipeline_for(key, variant);
      // A null result is remembered as well, so strips with the same stamp are skipped without
      // another attempt while the slot keeps it.
      recent.stamp = stamp;
      recent.pipeline = pipeline;
    }
    if (pipeline == VK_NULL_HANDLE) continue;

    if (flags & kShadeTextured) ++stats.textured;
    if (item.punch_through) ++stats.punch_through;
    if (item.translucent) ++stats.translucent;
    // Counts strips, not vkCmdDraw calls. Strips of one or two vertices are counted too, and leave
    // just below because they form no triangle.
    ++stats.draws;
    stats.vertices += count;
    if (needed == 0) continue;

    push.flags = flags;
    push.clip[0] = strip.clip_x0;
    push.clip[1] = strip.clip_y0;
    push.clip[2] = strip.clip_x1;
    push.clip[3] = strip.clip_y1;
    push.clip_mode = static_cast<s32>(strip.clip_mode);
    // Only neighbours in the draw list are merged, so the sorted order survives. For the first
    // strip run_pipeline is null and differs from any valid pipeline, which ends the test before
    // the still unset run_push is read.
    if (pipeline != run_pipeline || set != run_set ||
        std::memcmp(&push, &run_push, sizeof push) != 0) {
      flush();
      run_pipeline = pipeline;
      run_set = set;
      run_push = push;
    }
    // Triangle t of a strip is t, t + 1, t + 2, with the last two swapped on
    // odd t: the order in which the rasteriser takes a strip's triangles.
    constexpr size_t kVertexBytes = kVertexFloats * sizeof(float);
    const float* from = vertex_floats_.data() + size_t(strip.first) * kVertexFloats;
    float* out = list + written * kVertexFloats;
    for (u32 t = 0; t + 2 < count; ++t) {
      const float* v = from + size_t(t) * kVertexFloats;
      // On odd t this is one vertex, which moves the second copy forward and the third back. A
      // strip of four vertices comes out as 0, 1, 2 and 1, 3, 2.
      const size_t odd = (t & 1) * kVertexFloats;
      std::memcpy(out, v, kVertexBytes);
      std::memcpy(out + kVertexFloats, v + kVertexFloats + odd, kVertexBytes);
      std::memcpy(out + 2 * kVertexFloats, v + 2 * kVertexFloats - odd, kVertexBytes);
      out += 3 * kVertexFloats;
    }
    written += needed;
  }
  // The loop draws a run only when the next one begins, so the last is still pending here.
  flush();
}

// Frees everything and returns to the state before init; a second call finds context_ null and
// destroys nothing. It has to run while the context's device still exists, since with a null
// device the handles are only forgotten.
void GeometryRenderer::release() {
  if (context_ != nullptr && context_->device != VK_NULL_HANDLE) {
    VkDevice device = context_->device;
    // Submitted work may still use these objects, and Vulkan forbids destroying them until it has
    // finished.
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
  state_keys_.clear();
  stats.pipelines = 0;
  stats.variants = 0;
  // These slots hold copies of handles just destroyed. Left in place, a matching stamp after the
  // next init would bind a dead pipeline.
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
