/*
 * Records each frame into a single command buffer, submits it with a single fence and guards
 * everything the GPU may still be using with in_flight_. render_frame waits for the frames it
 * could disturb, moves the colour image into attachment layout, lets the renderer upload textures
 * and draw, appends a copy if asked, and submits. A successful submit sets in_flight_ and a
 * successful wait clears it. has_content_ stands for the colour image being in
 * SHADER_READ_ONLY_OPTIMAL between frames, and readback_valid_ decides whether pixels() returns
 * anything. A target and the renderer it last submitted with point at each other until either link
 * is replaced or released.
 */
#include "render/vk/offscreen.h"

#include "render/vk/geometry_renderer.h"

namespace vexil::render::vk {

OffscreenTarget::~OffscreenTarget() { release(); }

// No earlier target, or this one, needs no wait here: render_frame has already waited for its own
// fence. A timeout is reported in this target's error, not in the other target's.
bool OffscreenTarget::wait_for_renderer(GeometryRenderer& renderer) {
  OffscreenTarget* other = renderer.last_target_;
  if (other == nullptr || other == this || other->wait()) return true;
  error = "the GPU did not finish the other target's frame within a second";
  return false;
}

// Keeps the links one to one. If renderer R last served target A, and this target last used
// renderer S, then A forgets R and S forgets this target before R and this target are joined.
void OffscreenTarget::link_renderer(GeometryRenderer& renderer) {
  if (renderer.last_target_ == this) return;
  if (renderer.last_target_ != nullptr) renderer.last_target_->last_renderer_ = nullptr;
  unlink_renderer();
  renderer.last_target_ = this;
  last_renderer_ = &renderer;
}

// The renderer's pointer is cleared when it still names this target, so a link it has to another
// target survives.
void OffscreenTarget::unlink_renderer() {
  if (last_renderer_ != nullptr && last_renderer_->last_target_ == this) {
    last_renderer_->last_target_ = nullptr;
  }
  last_renderer_ = nullptr;
}

// A failure part way leaves the objects made so far in their members; the next create or the
// destructor frees them through release. The context is stored before the checks because release
// needs it to reach the device.
bool OffscreenTarget::create(Context* ctx, u32 w, u32 h) {
  release();
  context = ctx;
  width = w;
  height = h;
  auto fail = [&](const char* text) {
    error = text;
    return false;
  };
  if (w == 0 || h == 0) return fail("an offscreen target needs a non-empty size");
  if (context == nullptr || context->device == VK_NULL_HANDLE) {
    return fail("could not create the offscreen colour attachment");
  }
  VkDevice device = context->device;

  if (!colour.create(*context, VK_FORMAT_R8G8B8A8_UNORM, w, h,
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                     VK_IMAGE_ASPECT_COLOR_BIT)) {
    return fail("could not create the offscreen colour attachment");
  }
  // The undefined format is tested first, so no depth image is requested without a usable format.
  depth_format = choose_depth_format(context->physical_device);
  if (depth_format == VK_FORMAT_UNDEFINED ||
      !depth.create(*context, depth_format, w, h, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT)) {
    return fail("could not create the offscreen depth attachment");
  }

  // The pass leaves the picture ready for the presenter's sampling and the
  // read-back copy. render_frame moves the image into COLOR_ATTACHMENT_OPTIMAL
  // before the pass.
  VkSubpassDependency dependency{};
  // This covers the way out of the pass. The way in is covered by the barrier render_frame records
  // before it begins.
  dependency.srcSubpass = 0;
  dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
  dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dependency.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;
  render_pass = create_colour_depth_pass(device, VK_FORMAT_R8G8B8A8_UNORM, depth_format,
                                         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, dependency);
  if (render_pass == VK_NULL_HANDLE) {
    return fail("vkCreateRenderPass failed for the offscreen target");
  }

  // The order gives the attachment numbers, colour 0 and depth 1, and the clear values in
  // render_frame follow it.
  const VkImageView views[2] = {colour.view, depth.view};
  VkFramebufferCreateInfo fb{};
  fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fb.renderPass = render_pass;
  fb.attachmentCount = 2;
  fb.pAttachments = views;
  fb.width = w;
  fb.height = h;
  fb.layers = 1;
  if (vkCreateFramebuffer(device, &fb, nullptr, &framebuffer) != VK_SUCCESS) {
    // Vulkan does not promise a usable handle after a failed creation, so it is set to null and
    // release passes over it. The pool, command buffer and fence below are treated alike.
    framebuffer = VK_NULL_HANDLE;
    return fail("vkCreateFramebuffer failed for the offscreen target");
  }

  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets begin_recording reset the one command buffer by itself; without this flag
  // vkResetCommandBuffer is not allowed on it.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = context->queue_family;
  if (vkCreateCommandPool(device, &pool, nullptr, &command_pool) != VK_SUCCESS) {
    command_pool = VK_NULL_HANDLE;
    return fail("vkCreateCommandPool failed for the offscreen target");
  }
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(device, &alloc, &command_buffer) != VK_SUCCESS) {
    command_buffer = VK_NULL_HANDLE;
    return fail("vkAllocateCommandBuffers failed for the offscreen target");
  }
  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Starts in the state a finished frame leaves behind. submit_and_maybe_wait resets the fence
  // right before handing it to the queue.
  fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  if (vkCreateFence(device, &fence_info, nullptr, &fence) != VK_SUCCESS) {
    fence = VK_NULL_HANDLE;
    return fail("vkCreateFence failed for the offscreen target");
  }
  return true;
}

// With nothing in flight this returns true without touching the fence. On a timeout or a device
// error in_flight_ stays set, so the next caller waits again instead of reusing resources the GPU
// may hold.
bool OffscreenTarget::wait() {
  if (!in_flight_ || context == nullptr || context->device == VK_NULL_HANDLE) return true;
  if (vkWaitForFences(context->device, 1, &fence, VK_TRUE, kWaitNs) != VK_SUCCESS) return false;
  in_flight_ = false;
  return true;
}

// Four bytes per pixel, multiplied in 64 bits: 640 x 480 needs 1,228,800 bytes. A larger buffer
// from before is kept. Both callers wait for the running frame first, since it may be copying into
// the buffer this replaces.
bool OffscreenTarget::ensure_readback() {
  const u64 size = u64(width) * height * 4;
  if (readback.buffer != VK_NULL_HANDLE && readback.capacity >= size) return true;
  if (context == nullptr) {
    error = "the offscreen target has no context for a readback";
    return false;
  }
  if (!readback.ensure(*context, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true)) {
    error = "could not allocate the readback buffer";
    return false;
  }
  return true;
}

bool OffscreenTarget::begin_recording() {
  // A frame still running after the wait keeps its command buffer: it must
  // not be reset or re-recorded under the GPU.
  if (!wait()) {
    error = "the GPU did not finish the previous frame within a second";
    return false;
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  // The buffer is recorded afresh for each submission, so it is never submitted twice.
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkResetCommandBuffer(command_buffer, 0) != VK_SUCCESS ||
      vkBeginCommandBuffer(command_buffer, &begin) != VK_SUCCESS) {
    error = "vkBeginCommandBuffer failed";
    return false;
  }
  return true;
}

void OffscreenTarget::record_readback_copy(VkCommandBuffer cmd) const {
  // The source stage here is one of the destination stages of the render pass's dependency, so the
  // two chain: the pass's colour writes are finished before the copy reads them.
  colour_barrier(cmd, colour.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_ACCESS_TRANSFER_READ_BIT);
  VkBufferImageCopy region{};
  region.bufferOffset = 0;
  // With zero in both fields the rows follow each other at width * 4 bytes without padding, which
  // is the size ensure_readback reserves.
  region.bufferRowLength = 0;  // tightly packed
  region.bufferImageHeight = 0;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(cmd, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         readback.buffer, 1, &region);
  // Puts back the layout that has_content_ stands for, which the next frame's first barrier names
  // as the old one.
  colour_barrier(cmd, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                VK_ACCESS_SHADER_READ_BIT);
}

// If the fence was reset but the submit failed, the fence will not be signalled; in_flight_ is
// still false then, so wait() returns at once instead of running into its timeout.
bool OffscreenTarget::submit_and_maybe_wait(bool wait_for_it) {
  VkDevice device = context->device;
  if (vkEndCommandBuffer(command_buffer) != VK_SUCCESS) {
    error = "vkEndCommandBuffer failed";
    return false;
  }
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &command_buffer;
  if (vkResetFences(device, 1, &fence) != VK_SUCCESS ||
      vkQueueSubmit(context->queue, 1, &submit, fence) != VK_SUCCESS) {
    error = "vkQueueSubmit failed";
    return false;
  }
  in_flight_ = true;
  if (!wait_for_it) return true;
  if (!wait()) {
    error = "the GPU did not finish the frame within a second";
    return false;
  }
  return true;
}

bool OffscreenTarget::render_frame(GeometryRenderer& renderer, const Scene& scene,
                                   const FrameParams& params, bool want_readback) {
  if (context == nullptr || context->device == VK_NULL_HANDLE || command_buffer == VK_NULL_HANDLE) {
    return false;
  }
  // This wait comes before the steps below because wait_for_renderer takes this target's own frame
  // as finished, and ensure_readback may replace a buffer that frame copies into.
  if (in_flight_ && !wait()) {
    error = "the GPU did not finish the previous frame within a second";
    return false;
  }
  // One renderer's vertex buffer, fog buffer and textures serve every target:
  // a frame of another target that still reads them must end first.
  if (!wait_for_renderer(renderer)) return false;
  // Done before recording starts, so a failed allocation does not leave a half-recorded command
  // buffer.
  if (want_readback && !ensure_readback()) return false;
  if (!begin_recording()) return false;
  VkCommandBuffer cmd = command_buffer;

  // Later frames name the layout the last one left and hold back colour writes until earlier
  // sampling on the queue is done. The first frame has nothing to keep or wait for, so it starts
  // from UNDEFINED.
  if (has_content_) {
    colour_barrier(cmd, colour.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                  VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  } else {
    colour_barrier(cmd, colour.image, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  }

  // Image uploads are transfer commands, which Vulkan forbids inside a render pass.
  renderer.prepare_textures(cmd, scene);

  VkClearValue clears[2]{};
  // Opaque black, and depth 0, the value 1/w tends to as distance grows.
  clears[0].color.float32[0] = 0.0f;
  clears[0].color.float32[1] = 0.0f;
  clears[0].color.float32[2] = 0.0f;
  clears[0].color.float32[3] = 1.0f;
  clears[1].depthStencil = {0.0f, 0};
  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = render_pass;
  begin.framebuffer = framebuffer;
  begin.renderArea = {{0, 0}, {width, height}};
  begin.clearValueCount = 2;
  begin.pClearValues = clears;
  vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);

  VkViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  VkRect2D scissor{{0, 0}, {width, height}};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  vkCmdSetScissor(cmd, 0, 1, &scissor);

  renderer.draw(cmd, scene, params);
  vkCmdEndRenderPass(cmd);

  if (want_readback) record_readback_copy(command_buffer);
  // The copy overwrites the buffer: until it completes the old picture is gone.
  if (want_readback) readback_valid_ = false;
  // Submitted without waiting, so that the link, has_content_ and the frame count are updated as
  // soon as the GPU has the work, whatever the wait below returns.
  if (!submit_and_maybe_wait(false)) return false;
  link_renderer(renderer);
  // Only a submitted pass has moved the image into SHADER_READ_ONLY_OPTIMAL.
  has_content_ = true;
  ++frames;
  if (!want_readback) return true;
  // After a timeout the frame still counts as submitted and in flight; the next call waits for it
  // again, and pixels() returns null meanwhile.
  if (!wait()) {
    error = "the GPU did not finish the frame within a second";
    return false;
  }
  readback_valid_ = true;
  return true;
}

// Needs a submitted frame: the copy's first barrier expects the layout that a finished pass
// leaves. The early return sets no error text.
bool OffscreenTarget::read_back() {
  if (context == nullptr || context->device == VK_NULL_HANDLE || command_buffer == VK_NULL_HANDLE ||
      !has_content_) {
    return false;
  }
  if (in_flight_ && !wait()) {
    error = "the GPU did not finish the previous frame within a second";
    return false;
  }
  if (!ensure_readback()) return false;
  if (!begin_recording()) return false;
  record_readback_copy(command_buffer);
  // From here until the wait succeeds pixels() returns null, so a failed submit or a timeout
  // cannot expose a half-written copy.
  readback_valid_ = false;
  if (!submit_and_maybe_wait(true)) return false;
  readback_valid_ = true;
  return true;
}

// The pointer leads straight into the mapped buffer. A later read-back overwrites what it shows,
// and it must not be kept past release or a growing ensure_readback.
const u32* OffscreenTarget::pixels() const {
  return readback_valid_ ? static_cast<const u32*>(readback.mapped) : nullptr;
}

// Device objects are destroyed while a device exists, but the members are reset either way, so a
// repeated call finds nothing left to destroy. Destroying the pool also frees its command buffer.
// The framebuffer goes before the images whose views it refers to.
void OffscreenTarget::release() {
  if (context != nullptr && context->device != VK_NULL_HANDLE) {
    VkDevice device = context->device;
    // Nothing may be destroyed under a running frame: past the usual second,
    // wait for the whole device.
    if (in_flight_ && !wait()) vkDeviceWaitIdle(device);
    in_flight_ = false;
    if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
    if (command_pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, command_pool, nullptr);
    if (framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device, framebuffer, nullptr);
    if (render_pass != VK_NULL_HANDLE) vkDestroyRenderPass(device, render_pass, nullptr);
  }
  fence = VK_NULL_HANDLE;
  command_pool = VK_NULL_HANDLE;
  command_buffer = VK_NULL_HANDLE;
  framebuffer = VK_NULL_HANDLE;
  render_pass = VK_NULL_HANDLE;
  readback.destroy();
  depth.destroy();
  colour.destroy();
  in_flight_ = false;
  has_content_ = false;
  readback_valid_ = false;
  // Without this the renderer would keep a pointer to a target that may be about to disappear, and
  // another target's frame would wait on it.
  unlink_renderer();
  context = nullptr;
}

}  // namespace vexil::render::vk
