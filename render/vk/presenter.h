// Shows one guest frame in the window's render pass: the picture is fitted to
// the window keeping its aspect, box-filtered when reduced, gamma corrected,
// and coloured overlay triangles can be drawn over it. The picture is either
// an outside image (the offscreen target's colour image, sampled directly) or
// CPU pixels copied into the presenter's own image.
#pragma once

#include <vulkan/vulkan.h>

#include <functional>
#include <string>
#include <vector>

#include "render/vk/context.h"
#include "sh4/types.h"

namespace vexil::render::vk {

// One overlay vertex: position in source pixels, straight (not premultiplied) colour.
struct OverlayVertex {
  float x = 0, y = 0;
  float r = 0, g = 0, b = 0, a = 0;
};
static_assert(sizeof(OverlayVertex) == 24);

// Called once by upload_pixels with the staging copy of the pixels (which it
// may draw into) and the caller's source pixels.
using PixelFiller = std::function<void(u32* pixels, u32 width, u32 height, const u32* source)>;

// The push-constant block shared by both pipelines (36 bytes).
struct PresentPush {
  float scale[2];
  float offset[2];
  float inv_source[2];
  float texel_ratio[2];
  float gamma;
};
static_assert(sizeof(PresentPush) == 36);

class Presenter {
 public:
  // Buffers written by the CPU while an earlier frame may still read them
  // (staging, overlay) come in one copy per frame the window keeps in flight.
  static constexpr u32 kFramesInFlight = 2;

  Presenter() = default;
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;
  ~Presenter();

  bool init(Context* context, VkRenderPass render_pass);
  bool init_overlay(VkDevice device);

  // Records into the window's render pass (subpass 0); viewport and scissor are the caller's.
  bool draw(VkCommandBuffer cmd, u32 window_width, u32 window_height);
  bool draw(VkCommandBuffer cmd, VkExtent2D extent) { return draw(cmd, extent.width, extent.height); }

  // The image must be in SHADER_READ_ONLY_OPTIMAL when the frame executes.
  bool use_image(VkImageView view, u32 width, u32 height);
  // Records transfer commands: call outside a render pass.
  bool upload_pixels(VkCommandBuffer cmd, const u32* pixels, u32 width, u32 height,
                     const PixelFiller& filler = {});
  bool set_overlay(const std::vector<OverlayVertex>& vertices);
  bool set_overlay(VkCommandBuffer, const std::vector<OverlayVertex>& vertices) {
    return set_overlay(vertices);
  }

  bool ensure_own_image(u32 width, u32 height);
  void release_own_image();
  void release();

  // Settings kept across release.
  bool linear_filter = false;  // read by init
  float aspect = 0.0f;         // display aspect to fit; <= 0: the source's own
  float gamma = 1.0f;          // <= 0 (or not a number) shows as 1.0

  Context* context = nullptr;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkShaderModule picture_vert = VK_NULL_HANDLE;
  VkShaderModule picture_frag = VK_NULL_HANDLE;
  VkShaderModule overlay_vert = VK_NULL_HANDLE;
  VkShaderModule overlay_frag = VK_NULL_HANDLE;
  VkPipeline overlay_pipeline = VK_NULL_HANDLE;
  Buffer overlay_buffers[kFramesInFlight];
  u32 overlay_count = 0;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet own_set = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline picture_pipeline = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkImage own_image = VK_NULL_HANDLE;
  VkDeviceMemory own_memory = VK_NULL_HANDLE;
  VkImageView own_view = VK_NULL_HANDLE;
  Buffer staging[kFramesInFlight];
  VkDescriptorSet outside_set = VK_NULL_HANDLE;
  VkImageView outside_view = VK_NULL_HANDLE;
  bool using_outside = false;
  u32 source_width = 0;
  u32 source_height = 0;
  // The own image's size, which the source size need not be: an outside
  // image of another size may be in use.
  u32 own_width = 0;
  u32 own_height = 0;
  bool own_content = false;
  std::string error;

 private:
  bool has_device() const { return context != nullptr && context->device != VK_NULL_HANDLE; }
  bool fail(const char* text);
  VkPipeline make_pipeline(VkShaderModule vert, VkShaderModule frag, bool overlay,
                           const VkSpecializationInfo* constants = nullptr);
  // The picture pipeline with the box size and gamma step of this push block
  // as constants, made on first use; picture_pipeline when it cannot be made.
  VkPipeline picture_variant(const PresentPush& push);

  // The outside images' sets and views; outside_set and outside_view are the
  // current ones.
  VkDescriptorSet outside_sets_[2] = {};
  VkImageView outside_views_[2] = {};
  u32 outside_recent_ = 0;  // the slot of the last use_image
  // Indexed by box width - 1, box height - 1 and the gamma step.
  VkPipeline picture_variants_[4][4][2] = {};

  // Which copy of the per-frame buffers holds this frame's data. A frame
  // begins after each draw; the first write of a frame moves to the other copy,
  // so the frame before (perhaps still executing) keeps its own.
  u32 overlay_slot_ = 0;
  u32 staging_slot_ = 0;
  bool overlay_pending_ = false;  // this frame has written its overlay copy
  bool staging_pending_ = false;  // this frame has written its staging copy
};

}  // namespace vexil::render::vk
