// The renderer's cost per frame, against a floor drawn on the same device in
// the same run: one full-screen pass-through textured triangle into the same
// offscreen target, with the same read-back. Each captured frame is drawn by
// the real GeometryRenderer into the real OffscreenTarget with a read-back,
// as a capture or screenshot would. Floor and frames take turns, round after
// round, so a machine whose load changes affects both alike; the ratio is the
// median of the per-round ratios.
//
// The device is made twice: with one driver thread (LP_NUM_THREADS=1, which
// Mesa's software driver reads when the device is made) and with as many as
// the driver chooses.
//
//   bench_render [--rounds N] [--scale S] [--threads one|all|both] [--fragment-depth]
//                [--pictures DIR] [CAPTURE.ta ...]
//     --fragment-depth draws as on a device without depth clamp (the depth
//     written per fragment); --pictures DIR writes each frame's picture there
//     instead of timing
//   bench_render --write-synthetic PATH.ta
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/vk/context.h"
#include "render/vk/geometry_renderer.h"
#include "render/vk/offscreen.h"
#include "render/vk/pipeline.h"
#include "platform/platform.h"
#include "render_capture.h"

namespace {

using namespace vexil;
using namespace vexil::render::vk;

// The included text is the array's initialiser. Keeping it as u32 gives the word size and
// alignment Vulkan requires of SPIR-V code.
const u32 kFloorVertex[] =
#include "floor.vert.inc"
    ;
const u32 kFloorFragment[] =
#include "floor.frag.inc"
    ;

using Clock = std::chrono::steady_clock;

// The clock is steady, so an adjustment of the system time during a round cannot bend a
// measurement. The double milliseconds keep the fraction.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Mesa's software driver reads LP_NUM_THREADS when a device is made.
void set_driver_threads(const char* value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, so null here has the same effect as unsetenv
  // below.
  _putenv_s("LP_NUM_THREADS", value != nullptr ? value : "");
#else
  // The last argument of setenv makes it replace a value that is already there. Null removes the
  // variable, which is not the same as setting it to an empty string.
  if (value != nullptr) setenv("LP_NUM_THREADS", value, 1); else unsetenv("LP_NUM_THREADS");
#endif
}

// Takes its argument by value because it sorts, and the caller's samples must stay in round order.
// An even count averages the two middle values: {1, 2, 4, 10} gives 0.5 * (2 + 4) = 3. An empty
// list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The floor: its own pipeline, texture and command buffer, drawing into the
// target's render pass and framebuffer and copying into its read-back buffer.
class Floor {
 public:
  // The context must still be alive here, as release() uses its device. run_device() ensures that
  // by declaring the Floor after the Context.
  ~Floor() { release(); }

  // Builds everything frame() reuses, so that a timed frame creates no Vulkan objects. It may stop
  // at any step and return false. Handles made up to then stay in the members, and release()
  // destroys them, which is why ctx_ is set first.
  bool init(Context& context, OffscreenTarget& target) {
    ctx_ = &context;
    VkDevice device = context.device;
    vertex_ = create_shader_module(device, kFloorVertex);
    fragment_ = create_shader_module(device, kFloorFragment);
    set_layout_ = create_set_layout(device, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                    VK_SHADER_STAGE_FRAGMENT_BIT);
    const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4};
    layout_ = create_pipeline_layout(device, {&set_layout_, 1}, push);
    PipelineDesc desc;
    desc.vertex = vertex_;
    desc.fragment = fragment_;
    desc.layout = layout_;
    // The pipeline is tied to this target's render pass, so frame() must be given the same target
    // or one with a compatible pass.
    desc.render_pass = target.render_pass;
    pipeline_ = create_graphics_pipeline(device, desc);
    if (pipeline_ == VK_NULL_HANDLE) return false;

    const u32 w = target.width, h = target.height;
    if (!texture_.create(context, VK_FORMAT_R8G8B8A8_UNORM, w, h,
                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT)) {
      return false;
    }
    Buffer staging;
    // Four bytes per RGBA8 texel, widened to u64 before multiplying. At 640x480 that is 1,228,800
    // bytes.
    if (!staging.ensure(context, u64(w) * h * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false)) return false;
    std::vector<u32> pixels(size_t(w) * h);
    // Multiplying the index scatters the colours so that neighbouring texels differ, and the OR
    // forces the top byte to 255. Texel 1 is 0x9E3779B1, stored as 0xFF3779B1.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = u32(i * 2654435761u) | 0xFF000000u;
    staging.write(pixels.data(), pixels.size() * 4, 0);
    // UNDEFINED as the old layout lets the driver discard the previous contents, which is fine for
    // a new texture that is filled completely here.
    if (!submit_once(context, [&](VkCommandBuffer cmd) {
          record_colour_upload(cmd, staging.buffer, texture_.image, w, h, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0);
        })) {
      return false;
    }

    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler.magFilter = sampler.minFilter = VK_FILTER_NEAREST;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateSampler(device, &sampler, nullptr, &sampler_) != VK_SUCCESS) return false;
    // Room for exactly one set with one sampler. The set is never freed by itself: it goes when
    // release() destroys the pool.
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool.maxSets = 1;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    if (vkCreateDescriptorPool(device, &pool, nullptr, &pool_) != VK_SUCCESS) return false;
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = pool_;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &set_layout_;
    if (vkAllocateDescriptorSets(device, &alloc, &set_) != VK_SUCCESS) return false;
    // The descriptor states the layout the texture has when it is sampled, so the upload above has
    // to leave the image in this one.
    VkDescriptorImageInfo image{sampler_, texture_.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set_;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Without this flag frame() could not reset its single command buffer on its own and record it
    // again.
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = context.queue_family;
    if (vkCreateCommandPool(device, &pool_info, nullptr, &command_pool_) != VK_SUCCESS) return false;
    VkCommandBufferAllocateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cb.commandPool = command_pool_;
    cb.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cb.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &cb, &cmd_) != VK_SUCCESS) return false;
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // The fence starts unsignalled, and frame() resets it before each submit. The read-back buffer
    // must exist before frame() records a copy into it; asking for it here keeps init() from
    // relying on an earlier render.
    return vkCreateFence(device, &fence, nullptr, &fence_) == VK_SUCCESS &&
           target.ensure_readback();
  }

  // One frame, recorded, submitted and waited for. The target must have
  // content (its picture in SHADER_READ_ONLY_OPTIMAL) and nothing in flight.
  bool frame(OffscreenTarget& target) {
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    // Resetting is allowed only when the GPU has finished with the buffer. The fence wait at the
    // end of the previous frame() ensures that, so a caller must stop after a failed frame.
    if (vkResetCommandBuffer(cmd_, 0) != VK_SUCCESS || vkBeginCommandBuffer(cmd_, &begin) != VK_SUCCESS)
      return false;
    const VkImage image = target.colour.image;
    // Moves the picture from the layout the previous draw left to the one the render pass writes,
    // and holds back colour writes until earlier shader reads are done. A target that was never
    // drawn would not be in the expected old layout.
    colour_barrier(cmd_, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                   VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                   VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    // Clear values are indexed by attachment. The first is opaque black, and the second keeps its
    // zeroes.
    VkClearValue clears[2]{};
    clears[0].color.float32[3] = 1.0f;
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = target.render_pass;
    pass.framebuffer = target.framebuffer;
    pass.renderArea = {{0, 0}, {target.width, target.height}};
    pass.clearValueCount = 2;
    pass.pClearValues = clears;
    vkCmdBeginRenderPass(cmd_, &pass, VK_SUBPASS_CONTENTS_INLINE);
    // A command buffer inherits no state from its previous recording, so viewport, scissor,
    // pipeline and descriptor set are all given again.
    const VkViewport viewport{0, 0, float(target.width), float(target.height), 0, 1};
    const VkRect2D scissor{{0, 0}, {target.width, target.height}};
    vkCmdSetViewport(cmd_, 0, 1, &viewport);
    vkCmdSetScissor(cmd_, 0, 1, &scissor);
    vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set_, 0, nullptr);
    // No vertex buffer is bound: the vertex shader has to derive the three corners from the vertex
    // index.
    vkCmdDraw(cmd_, 3, 1, 0, 0);
    vkCmdEndRenderPass(cmd_);
    // Copies are not allowed inside a render pass, so this has to follow its end.
    target.record_readback_copy(cmd_);
    if (vkEndCommandBuffer(cmd_) != VK_SUCCESS) return false;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd_;
    // The reset comes first, because a fence still signalled from the last frame would end the
    // wait at once. Waiting here puts the GPU work and the copy inside the caller's timing. A
    // timeout counts as failure, not success.
    return vkResetFences(ctx_->device, 1, &fence_) == VK_SUCCESS &&
           vkQueueSubmit(ctx_->queue, 1, &submit, fence_) == VK_SUCCESS &&
           vkWaitForFences(ctx_->device, 1, &fence_, VK_TRUE, OffscreenTarget::kWaitNs) == VK_SUCCESS;
  }

  // Can be called repeatedly, since a null ctx_ marks that there is nothing to release. The idle
  // wait comes before any destruction, as a frame whose wait timed out may still be running. The
  // null checks cover an init() that stopped halfway; the command buffer and descriptor set go
  // with their pools.
  void release() {
    if (ctx_ == nullptr) return;
    VkDevice device = ctx_->device;
    vkDeviceWaitIdle(device);
    if (fence_) vkDestroyFence(device, fence_, nullptr);
    if (command_pool_) vkDestroyCommandPool(device, command_pool_, nullptr);
    if (pool_) vkDestroyDescriptorPool(device, pool_, nullptr);
    if (sampler_) vkDestroySampler(device, sampler_, nullptr);
    texture_.destroy();
    if (pipeline_) vkDestroyPipeline(device, pipeline_, nullptr);
    if (layout_) vkDestroyPipelineLayout(device, layout_, nullptr);
    if (set_layout_) vkDestroyDescriptorSetLayout(device, set_layout_, nullptr);
    if (vertex_) vkDestroyShaderModule(device, vertex_, nullptr);
    if (fragment_) vkDestroyShaderModule(device, fragment_, nullptr);
    ctx_ = nullptr;
  }

 private:
  // Borrowed, not owned. It is non-null from the start of init() until release().
  Context* ctx_ = nullptr;
  VkShaderModule vertex_ = VK_NULL_HANDLE, fragment_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  Image texture_;
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  VkCommandPool command_pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
};

// One capture on one device, with its decoded scene, renderer and timings. The capture is only
// pointed to, so the caller's vector must neither grow nor go away while Frames exist.
struct Frame {
  const bench::Capture* capture = nullptr;
  render::TaDecoder decoder;
  render::FrameParams params;
  // One renderer per frame: each keeps its own video memory and texture cache.
  std::unique_ptr<GeometryRenderer> renderer = std::make_unique<GeometryRenderer>();
  // Both get one entry per round, at the same index.
  std::vector<double> ms, ratio;
};

// Each frame's picture as raw RGBA bytes, DIR/NAME-WxH.rgba, so two builds'
// pictures can be compared byte for byte.
bool write_pictures(const std::string& dir, OffscreenTarget& target,
                    std::vector<std::unique_ptr<Frame>>& frames) {
  // A file that cannot be written only turns the result false and the other pictures still follow,
  // while a failed render ends the function.
  bool ok = true;
  for (auto& f : frames) {
    if (!target.render_frame(*f->renderer, f->decoder.scene, f->params, true) ||
        target.pixels() == nullptr) {
      return false;
    }
    const std::string path = dir + "/" + f->capture->name + "-" + std::to_string(target.width) +
                             "x" + std::to_string(target.height) + ".rgba";
    std::FILE* out = fopen_utf8(path, "wb");
    const size_t bytes = size_t(target.width) * target.height * 4;
    bool wrote = out != nullptr && std::fwrite(target.pixels(), 1, bytes, out) == bytes;
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here even
    // though fwrite reported success.
    if (out != nullptr && std::fclose(out) != 0) wrote = false;
    if (!wrote) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    ok &= wrote;
  }
  return ok;
}

// Makes a device, warms it up, then either writes pictures or times and prints a table. It needs
// at least one capture, for frames.front(), and at least one round, because the minimum of an
// empty list is dereferenced; main() ensures both. Locals are destroyed in reverse, so the floor,
// renderers and target go before the context they use.
bool run_device(const char* label, const std::vector<bench::Capture>& captures, int rounds,
                u32 scale, const std::string& picture_dir, bool fragment_depth) {
  Context context;
  if (!create_instance(context, {}, false) || !create_device(context, VK_NULL_HANDLE)) {
    std::fprintf(stderr, "no Vulkan device: %s\n", context.error.c_str());
    return false;
  }
  // As on a device without depth clamp: the renderers write the depth per fragment.
  if (fragment_depth) context.depth_clamp = false;
  OffscreenTarget target;
  // Scale multiplies both sides, so the pixel count grows with its square: scale 2 is 1280x960,
  // four times the pixels.
  if (!target.create(&context, 640 * scale, 480 * scale)) {
    std::fprintf(stderr, "%s\n", target.error.c_str());
    return false;
  }
  std::vector<std::unique_ptr<Frame>> frames;
  for (const bench::Capture& c : captures) {
    auto f = std::make_unique<Frame>();
    f->capture = &c;
    bench::decode_capture(c, f->decoder, f->params);
    if (!f->renderer->init(&context, target.render_pass)) {
      std::fprintf(stderr, "%s\n", f->renderer->error.c_str());
      return false;
    }
    f->renderer->set_vram(c.vram.data(), c.vram.size(), bench::capture_palette(c),
                          bench::capture_palette_format(c));
    frames.push_back(std::move(f));
  }
  // Warm-up: pipelines, textures and the read-back buffer are made here.
  for (int i = 0; i < 3; ++i)
    for (auto& f : frames)
      if (!target.render_frame(*f->renderer, f->decoder.scene, f->params, true)) {
        std::fprintf(stderr, "render_frame: %s\n", target.error.c_str());
        return false;
      }
  // Picture mode ends here, so it neither creates the floor nor uses the round count.
  if (!picture_dir.empty()) return write_pictures(picture_dir, target, frames);
  Floor floor;
  // This must follow the warm-up, because Floor::frame() expects a target that already holds a
  // picture. The extra frame is the floor's own warm-up and is not timed.
  if (!floor.init(context, target) || !floor.frame(target)) {
    std::fprintf(stderr, "cannot draw the floor\n");
    return false;
  }

  std::vector<double> floor_ms;
  // Each round draws the floor once and then every capture, so all captures of a round share one
  // base.
  for (int r = 0; r < rounds; ++r) {
    Clock::time_point start = Clock::now();
    if (!floor.frame(target)) return false;
    const double base = ms_since(start);
    floor_ms.push_back(base);
    for (auto& f : frames) {
      start = Clock::now();
      if (!target.render_frame(*f->renderer, f->decoder.scene, f->params, true)) {
        std::fprintf(stderr, "render_frame: %s\n", target.error.c_str());
        return false;
      }
      const double ms = ms_since(start);
      f->ms.push_back(ms);
      // Dividing by the same round's floor cancels load that slows both: 5 ms over 2 ms and 10 ms
      // over 4 ms both give 2.5.
      f->ratio.push_back(ms / base);
    }
  }

  // The first renderer answers for all of them on depth, since they were set up on the same
  // context and render pass.
  std::printf("%s: %s, target %ux%u, %d rounds, depth %s\n", label, context.device_name.c_str(),
              target.width, target.height, rounds,
              frames.front()->renderer->raster_depth() ? "rasterised" : "written per fragment");
  std::printf("  %-14s %5s %6s %9s %9s %8s\n", "frame", "draws", "verts", "median", "min",
              "x floor");
  std::printf("  %-14s %5d %6d %6.3f ms %6.3f ms %8s\n", "floor", 1, 3, median(floor_ms),
              *std::min_element(floor_ms.begin(), floor_ms.end()), "1.00");
  // The last column is the median of the ratios, not the ratio of the medians. With floors of 2, 4
  // and 10 ms and frames of 4, 12 and 20 ms the ratios are 2, 3 and 2, giving 2, while the medians
  // 12 and 4 would give 3.
  for (auto& f : frames) {
    const GeometryStats& s = f->renderer->stats;
    std::printf("  %-14s %5u %6u %6.3f ms %6.3f ms %7.2fx\n", f->capture->name.c_str(), s.draws,
                s.vertices, median(f->ms), *std::min_element(f->ms.begin(), f->ms.end()),
                median(f->ratio));
  }
  std::printf("  pipelines made (keys/variants): ");
  for (auto& f : frames)
    std::printf("%s %u/%u  ", f->capture->name.c_str(), f->renderer->stats.pipelines,
                f->renderer->stats.variants);
  std::printf("\n");
  return true;
}

}  // namespace

// Returns 0 on success, 1 when a capture cannot be loaded or written or a device run fails, and 2
// for bad usage or no captures.
int main(int argc, char** argv) {
  int rounds = 40;
  u32 scale = 1;
  std::string threads = "both";
  std::string picture_dir;
  bool fragment_depth = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that lacks its value matches none of the value branches and falls through to the
    // usage message.
    const bool has_value = i + 1 < argc;
    if (a == "--write-synthetic" && has_value) {
      return bench::write_capture(argv[i + 1], bench::make_synthetic_capture()) ? 0 : 1;
    } else if (a == "--rounds" && has_value) {
      // atoi gives 0 for text that is no number, which becomes one round here.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--scale" && has_value) {
      scale = u32(std::clamp(std::atoi(argv[++i]), 1, 8));
    } else if (a == "--fragment-depth") {
      fragment_depth = true;
    } else if (a == "--pictures" && has_value) {
      picture_dir = argv[++i];
    } else if (a == "--threads" && has_value) {
      threads = argv[++i];
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr,
                   "usage: bench_render [--rounds N] [--scale S] [--threads one|all|both] "
                   "[--fragment-depth] [--pictures DIR] [CAPTURE.ta ...]\n       bench_render --write-synthetic PATH.ta\n");
      return 2;
    } else {
      // Anything not caught above is a capture path, including an argument with a single dash.
      paths.push_back(a);
    }
  }
#ifdef VEXIL_RENDER_CAPTURES
  // The built-in captures are a fallback only: a single path on the command line replaces them
  // all.
  if (paths.empty()) {
    for (const char* name : {"title-20.ta", "title-61.ta", "synthetic.ta"})
      paths.push_back(std::string(VEXIL_RENDER_CAPTURES) + "/" + name);
  }
#endif
  if (paths.empty()) {
    std::fprintf(stderr, "bench_render: no captures given\n");
    return 2;
  }
  // Sized once up front, as the Frames keep pointers to the elements. Loading everything first
  // also makes a bad file fail before any device is made.
  std::vector<bench::Capture> captures(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string error;
    if (!bench::load_capture(paths[i], captures[i], error)) {
      std::fprintf(stderr, "bench_render: %s\n", error.c_str());
      return 1;
    }
  }

  const char* old = std::getenv("LP_NUM_THREADS");
  // Copied because changing the environment may invalidate the pointer from getenv. After this,
  // old serves only to tell whether the variable was set at all.
  const std::string saved = old ? old : "";
  bool ok = true;
  if (threads == "one" || threads == "both") {
    // Has to come before run_device(), which makes the device that reads it.
    set_driver_threads("1");
    // A failure is remembered but does not keep the second configuration from running.
    ok &= run_device("one driver thread (LP_NUM_THREADS=1)", captures, rounds, scale, picture_dir,
                      fragment_depth);
  }
  if (threads == "all" || threads == "both") {
    // Undoes the "1" from above. If the user had set 4, this run uses 4; if nothing was set, the
    // variable is removed and the driver chooses.
    set_driver_threads(old ? saved.c_str() : nullptr);
    ok &= run_device(old ? "LP_NUM_THREADS as set" : "all driver threads", captures, rounds, scale,
                      picture_dir, fragment_depth);
  }
  return ok ? 0 : 1;
}
