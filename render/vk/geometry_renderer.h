// Draws one decoded display list (a Scene) inside a render pass of the
// offscreen target: opaque strips, then punch-through, then translucent
// strips sorted back to front. Every strip's PowerVR render state becomes a
// pipeline chosen by a 13-bit key plus a 52-byte push-constant block; the
// per-pixel work (texture shading, offset colour, clamp, fog, alpha test,
// depth from 1/w) is in shaders/geometry_shading.glsl. Each key has one
// pipeline per shading variant (the strip's shading flags and clip mode,
// specialisation constants of the fragment stage), so a software
// rasteriser runs only the shading a strip uses. Modifier volumes are not drawn.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/frame_params.h"
#include "render/scene.h"
#include "render/vk/context.h"
#include "render/vk/texture_cache.h"
#include "sh4/types.h"

namespace vexil::render::vk {

// Shading flags of the push-constant block.
inline constexpr s32 kShadeInstructionMask = 0x003;  // TSP bits 6-7 when textured
inline constexpr s32 kShadeTextured = 0x004;
inline constexpr s32 kShadeIgnoreTextureAlpha = 0x008;
inline constexpr s32 kShadeOffset = 0x010;
inline constexpr s32 kShadePunchThrough = 0x020;
inline constexpr s32 kShadeUseAlpha = 0x040;
inline constexpr s32 kShadeFogShift = 7;  // bits 7-8: TSP bits 22-23
inline constexpr s32 kShadeColourClamp = 0x200;

// The push-constant block, as the shaders declare it.
struct GeometryPush {
  float scale[2] = {};   // 2 / viewport width, 2 / viewport height
  float offset[2] = {};  // -1 - 2 x / width, -1 - 2 y / height
  s32 flags = 0;
  float alpha_ref = 0;
  u32 zero[2] = {};
  float clip[4] = {};  // x0, y0, x1, y1 in guest pixels
  s32 clip_mode = 0;   // 2 inside, 3 outside, else off
};
static_assert(sizeof(GeometryPush) == 52);

// The fog uniform block (set 1, binding 0), as floats.
inline constexpr size_t kFogBlockFloats = 276;
inline constexpr size_t kFogBlockBytes = kFogBlockFloats * sizeof(float);  // 1104
using FogBlock = std::array<float, kFogBlockFloats>;
void build_fog_block(const FogParams& fog, FogBlock& out);

// Floats per vertex in the vertex buffer: x, y, z, u, v, base RGBA, offset RGBA.
inline constexpr u32 kVertexFloats = 13;

struct GeometryStats {
  u32 draws = 0;
  u32 vertices = 0;
  u32 pipelines = 0;  // cumulative: render-state keys with a pipeline made so far
  u32 variants = 0;   // cumulative: pipelines made so far, every shading variant of each key
  u32 textured = 0;
  u32 translucent = 0;
  u32 punch_through = 0;
};

class OffscreenTarget;

class GeometryRenderer {
 public:
  GeometryRenderer() = default;
  GeometryRenderer(const GeometryRenderer&) = delete;
  GeometryRenderer& operator=(const GeometryRenderer&) = delete;
  ~GeometryRenderer();

  // render_pass: every pipeline is made for its subpass 0.
  bool init(Context* context, VkRenderPass render_pass);
  // palette_regs: the 1024 palette RAM words or null; palette_format: PAL_RAM_CTRL & 3.
  void set_vram(const u8* vram, u64 size, const u32* palette_regs, u32 palette_format);

  // Records texture uploads; call before the render pass begins.
  void prepare_textures(VkCommandBuffer cmd, const Scene& scene);
  // Inside the render pass, after viewport and scissor are set. The GPU must
  // have finished every frame recorded earlier with this renderer: its
  // vertex and fog buffers are rewritten in place. OffscreenTarget sees to
  // that, also across several targets.
  void draw(VkCommandBuffer cmd, const Scene& scene, const FrameParams& params);

  // The pipeline for a 13-bit key and a shading variant, made on first use;
  // null on failure.
  VkPipeline pipeline_for(u32 key, u32 variant = 0);
  void release();

  static u32 pipeline_key(const Strip& strip, bool translucent);
  // Shading flags (bits 0-9) and the clip mode (bits 10-11: 0 off, 1 draw
  // inside, 2 draw outside) of a strip, as its pipeline's constants.
  static u32 shading_variant(s32 flags, u32 clip_mode) {
    return (u32(flags) & 0x3FFu) | (clip_mode >= 2 ? (clip_mode & 3) - 1 : 0u) << 10;
  }
  // True when the rasteriser interpolates the depth (depth clamp and a
  // floating-point depth buffer); else the fragment stage writes it.
  bool raster_depth() const { return raster_depth_; }
  // Everything but the textured bits 0-3, which depend on the texture's set.
  static s32 strip_flags(const Strip& strip, bool punch_through);
  static u64 frame_texture_key(u32 tcw, u32 tsp) { return (u64(tcw) << 32) | (tsp & 0x3Fu); }

  GeometryStats stats;
  TextureCache texture_cache;
  std::string error;

 private:
  friend class OffscreenTarget;

  struct RecentPipeline {
    u32 stamp = 0;  // key | variant << 13, plus 1; 0 = empty
    VkPipeline pipeline = VK_NULL_HANDLE;
  };
  struct DrawItem {
    const Strip* strip = nullptr;
    float depth = 0;
    bool translucent = false;
    bool punch_through = false;
  };
  // One texture of this frame, in the order its key was first seen.
  struct FrameTexture {
    u64 key = 0;
    u32 tcw = 0;
    u32 tsp = 0;
    bool wrap = false;
    VkDescriptorSet set = VK_NULL_HANDLE;
  };

  void clear_frame_textures();
  // Index into frame_textures_ of a key, or -1.
  int find_frame_texture(u64 key) const;
  int add_frame_texture(u64 key);
  void sort_translucent(size_t begin, size_t end);

  std::array<RecentPipeline, 256> recent_{};
  std::vector<DrawItem> draw_list_;
  std::vector<DrawItem> sort_scratch_;
  Context* context_ = nullptr;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkShaderModule vertex_module_ = VK_NULL_HANDLE;
  VkShaderModule fragment_module_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  bool raster_depth_ = false;
  // Keyed by key | variant << 13; state_keys_ marks the 13-bit keys among them.
  std::unordered_map<u32, VkPipeline> pipelines_;
  std::vector<bool> state_keys_;
  VkDescriptorSetLayout texture_set_layout_ = VK_NULL_HANDLE;
  // This frame's textures: records plus an open-addressed index (slot holds
  // record index + 1, 0 = empty) whose storage is kept from frame to frame.
  std::vector<FrameTexture> frame_textures_;
  std::vector<u32> frame_index_;
  VkDescriptorSet fallback_set_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout fog_set_layout_ = VK_NULL_HANDLE;
  VkDescriptorPool fog_pool_ = VK_NULL_HANDLE;
  VkDescriptorSet fog_set_ = VK_NULL_HANDLE;
  Buffer fog_buffer_;
  Buffer vertex_buffer_;  // this frame's triangles, in draw order
  std::vector<float> vertex_floats_;  // the scene's vertices, converted
  FogBlock fog_block_{};
  // The target whose frame last used the shared buffers; it points back
  // here, and whichever of the two goes first clears both links.
  OffscreenTarget* last_target_ = nullptr;
};

}  // namespace vexil::render::vk
