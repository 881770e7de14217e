// The picture each guest render is drawn into: a colour and a depth image,
// their render pass and framebuffer, one command buffer and one fence. A
// frame is recorded and submitted whole (texture uploads, the cleared pass,
// the geometry renderer's draws, optionally a copy to host memory). Between
// frames the colour image stays in SHADER_READ_ONLY_OPTIMAL so the presenter
// samples it directly.
#pragma once

#include <vulkan/vulkan.h>

#include <string>

#include "render/frame_params.h"
#include "render/scene.h"
#include "render/vk/context.h"
#include "sh4/types.h"

namespace vexil::render::vk {

class GeometryRenderer;

class OffscreenTarget {
 public:
  static constexpr u64 kWaitNs = 1000000000ull;  // at most one second per wait

  OffscreenTarget() = default;
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;
  ~OffscreenTarget();

  // Releases what the target held first, so it can be re-created at another size.
  bool create(Context* context, u32 width, u32 height);
  // Without read_back the frame is left running; the next call on this
  // target waits for it.
  bool render_frame(GeometryRenderer& renderer, const Scene& scene, const FrameParams& params,
                    bool read_back);
  // Copies the current picture to host memory and waits for it.
  bool read_back();
  // width x height pixel words (red in the lowest byte), top row first, from
  // the last completed read-back; null when there was none.
  const u32* pixels() const;
  bool ensure_readback();
  // Records the copy of the picture (in SHADER_READ_ONLY_OPTIMAL, and left
  // so) into the read-back buffer, which ensure_readback made.
  void record_readback_copy(VkCommandBuffer cmd) const;
  // Waits (at most a second) for the frame in flight; false when it is still running.
  bool wait();
  void release();

  VkImageView colour_view() const { return colour.view; }
  bool in_flight() const { return in_flight_; }
  bool has_content() const { return has_content_; }

  u64 frames = 0;  // frames submitted by render_frame
  Context* context = nullptr;
  u32 width = 0, height = 0;
  Image colour;  // R8G8B8A8_UNORM
  Image depth;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  Buffer readback;
  std::string error;

 private:
  friend class GeometryRenderer;

  bool begin_recording();
  // Waits for another target's frame that still uses the renderer's buffers.
  bool wait_for_renderer(GeometryRenderer& renderer);
  void link_renderer(GeometryRenderer& renderer);
  void unlink_renderer();
  bool submit_and_maybe_wait(bool wait_for_it);

  bool in_flight_ = false;
  bool has_content_ = false;
  bool readback_valid_ = false;
  GeometryRenderer* last_renderer_ = nullptr;  // set while renderer->last_target_ == this
};

}  // namespace vexil::render::vk
