// Test helpers for the presenter and texture cache: one shared Vulkan device,
// a small colour target of our own render pass that is read back to host
// memory, and sampled images filled with known pixels.
#pragma once

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "render/vk/context.h"

namespace vexil::render::vk::test {

// One device for the whole test program; null (with the reason in *why) when
// this machine has no usable Vulkan.
// The context is never destroyed, so the driver stays loaded until the leak
// check at exit and whatever it keeps is attributed to it by name.
inline Context* shared_context(std::string* why = nullptr) {
  static Context* context = new Context;
  // Both flags persist across calls, so a failed setup is tried once only; later callers get the
  // same null and the same reason from context->error.
  static bool tried = false, ok = false;
  if (!tried) {
    tried = true;
    // The short circuit keeps create_device from running without an instance.
    ok = create_instance(*context, {}, false) && create_device(*context, VK_NULL_HANDLE);
  }
  if (!ok && why != nullptr) *why = context->error;
  return ok ? context : nullptr;
}

// Expands to several statements that declare vk_why and ctx, so use it once per scope, as a plain
// statement in the body of a test. GTEST_SKIP returns from the enclosing function, which must
// therefore return void; past this point ctx is not null.
#define VEXIL_NEED_VULKAN(ctx)                                                    \
  std::string vk_why;                                                             \
  Context* ctx = ::vexil::render::vk::test::shared_context(&vk_why);              \
  if (ctx == nullptr) GTEST_SKIP() << "no Vulkan instance or device: " << vk_why

// An R8G8B8A8 colour target cleared to opaque black, read back after each render.
class Target {
 public:
  // The body runs before the members are destroyed, so the framebuffer goes before the image view
  // in colour_ that it refers to. The idle wait keeps the GPU from still using either handle.
  // Without a create() call context_ is null and there is nothing to free.
  ~Target() {
    if (context_ != nullptr) {
      vkDeviceWaitIdle(context_->device);
      if (framebuffer_ != VK_NULL_HANDLE) vkDestroyFramebuffer(context_->device, framebuffer_, nullptr);
      if (pass_ != VK_NULL_HANDLE) vkDestroyRenderPass(context_->device, pass_, nullptr);
    }
  }

  // Call it once per object, before anything else: pass_ and framebuffer_ are assigned without
  // freeing earlier handles. On false the object can only be destroyed.
  bool create(Context& context, u32 width, u32 height) {
    // Set before the first step that can fail, so the destructor can free whatever a partial
    // create() made.
    context_ = &context;
    width_ = width;
    height_ = height;
    if (!colour_.create(context, VK_FORMAT_R8G8B8A8_UNORM, width, height,
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                        VK_IMAGE_ASPECT_COLOR_BIT))
      return false;
    VkAttachmentDescription attachment{};
    attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Each pass clears the image, so its old contents may be dropped. This also lets a render
    // start from whatever layout the last one left.
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass itself moves the image to the layout that the copy in record() names, so no
    // separate image barrier is needed there.
    attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    VkSubpassDependency deps[2]{};
    // Uploads recorded in `before` finish before the fragment shader samples them. The copy of an
    // earlier render also finishes before this pass clears the image.
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    deps[0].srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    deps[0].dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    deps[0].dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // Makes the drawn colours visible to the copy that follows the pass.
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    VkRenderPassCreateInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rp.attachmentCount = 1;
    rp.pAttachments = &attachment;
    rp.subpassCount = 1;
    rp.pSubpasses = &subpass;
    rp.dependencyCount = 2;
    rp.pDependencies = deps;
    if (vkCreateRenderPass(context.device, &rp, nullptr, &pass_) != VK_SUCCESS) return false;
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = pass_;
    fb.attachmentCount = 1;
    fb.pAttachments = &colour_.view;
    fb.width = width;
    fb.height = height;
    fb.layers = 1;
    if (vkCreateFramebuffer(context.device, &fb, nullptr, &framebuffer_) != VK_SUCCESS) return false;
    // Four bytes per pixel, so 64 x 64 needs 16384. Widening the first factor makes the whole
    // product 64-bit.
    return readback_.ensure(context, u64(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
  }

  VkRenderPass pass() const { return pass_; }

  // Records `before` outside the pass, `inside` within it, then the copy of
  // the picture into the read-back buffer.
  void record(VkCommandBuffer cmd, const std::function<void(VkCommandBuffer)>& before,
              const std::function<void(VkCommandBuffer)>& inside) {
    // Runs ahead of the pass because Vulkan forbids copies to images and buffers within one.
    // Either callback may be empty.
    if (before) before(cmd);
    VkClearValue clear{};
    clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = pass_;
    begin.framebuffer = framebuffer_;
    begin.renderArea = {{0, 0}, {width_, height_}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // Set for pipelines that leave viewport and scissor dynamic; `inside` may override both.
    VkViewport viewport{0, 0, float(width_), float(height_), 0, 1};
    VkRect2D scissor{{0, 0}, {width_, height_}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    if (inside) inside(cmd);
    vkCmdEndRenderPass(cmd);
    // The zero row length left by the initialiser means tightly packed rows, which the index in
    // pixel() relies on.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width_, height_, 1};
    vkCmdCopyImageToBuffer(cmd, colour_.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           readback_.buffer, 1, &copy);
    // Waiting for the submission alone does not make the copied bytes visible to the CPU; this
    // barrier does.
    VkMemoryBarrier host{};
    host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &host, 0, nullptr, 0, nullptr);
  }

  // record() and wait for the GPU.
  bool render(const std::function<void(VkCommandBuffer)>& before,
              const std::function<void(VkCommandBuffer)>& inside) {
    // Overwrites the last picture before submitting, so a copy that never arrives reads as
    // 0xA5A5A5A5 instead of passing with old pixels.
    std::memset(readback_.mapped, 0xA5, size_t(readback_.capacity));
    std::string error;
    const bool ok = submit_once(
        *context_, [&](VkCommandBuffer cmd) { record(cmd, before, inside); }, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  // Valid after render(), with x < width and y < height, which is not checked. Row 0 comes first:
  // at width 64, pixel(3, 2) reads word 131. Red is the first byte in memory, so on a
  // little-endian host the clear colour reads 0xFF000000.
  u32 pixel(u32 x, u32 y) const { return static_cast<const u32*>(readback_.mapped)[y * width_ + x]; }
  u32 width() const { return width_; }
  u32 height() const { return height_; }

 private:
  // Borrowed; it must outlive this object.
  Context* context_ = nullptr;
  u32 width_ = 0, height_ = 0;
  Image colour_;
  VkRenderPass pass_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  Buffer readback_;
};

// Command buffers recorded now and submitted later, as a window with frames
// in flight does.
class Frames {
 public:
  explicit Frames(Context& context) : context_(context) {
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Must be the family of context.queue, where submit() sends the buffers.
    info.queueFamilyIndex = context.queue_family;
    EXPECT_EQ(vkCreateCommandPool(context.device, &info, nullptr, &pool_), VK_SUCCESS);
  }
  // Destroying the pool frees every buffer from begin(), so none may still be running.
  ~Frames() {
    vkDeviceWaitIdle(context_.device);
    if (pool_ != VK_NULL_HANDLE) vkDestroyCommandPool(context_.device, pool_, nullptr);
  }
  // Each call allocates a new buffer, so several can be recording or in flight at once. They are
  // freed with the pool, not one by one.
  VkCommandBuffer begin() {
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateCommandBuffers(context_.device, &alloc, &cmd), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    EXPECT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
    return cmd;
  }
  // Ends and submits; the caller waits with finish().
  void submit(VkCommandBuffer cmd) {
    EXPECT_EQ(vkEndCommandBuffer(cmd), VK_SUCCESS);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    // No fence is attached, so whatever the commands use must stay alive until finish().
    EXPECT_EQ(vkQueueSubmit(context_.queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
  }
  void finish() { vkDeviceWaitIdle(context_.device); }

 private:
  Context& context_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
};

// A sampled image holding `pixels`, left in SHADER_READ_ONLY_OPTIMAL.
inline bool make_sampled_image(Context& context, Image& image, u32 width, u32 height,
                               const std::vector<u32>& pixels) {
  if (!image.create(context, VK_FORMAT_R8G8B8A8_UNORM, width, height,
                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT))
    return false;
  Buffer staging;
  // The size comes from `pixels`, not from the dimensions, so the vector must hold width * height
  // entries.
  if (!staging.ensure(context, pixels.size() * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false))
    return false;
  staging.write(pixels.data(), pixels.size() * 4, 0);
  // The staging buffer is local, so the upload has to complete before this function returns;
  // submit_once waits for it.
  return submit_once(context, [&](VkCommandBuffer cmd) {
    // The image is new: there are no contents to keep and no earlier work to wait for.
    record_colour_upload(cmd, staging.buffer, image.image, width, height,
                         VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0);
  });
}

}  // namespace vexil::render::vk::test
