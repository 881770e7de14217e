/*
 * Draws a picture into a window with its aspect kept, then blends overlay triangles on top. The
 * picture is either the presenter's own image, filled by upload_pixels, or an outside view given
 * to use_image; the last successful call of the two sets using_outside and so decides. After init,
 * a frame records its upload outside the render pass and sets its overlay, then calls draw inside
 * the pass. draw clears the two pending flags, so the next upload or overlay goes to the other of
 * two buffer copies while the GPU may still read the first.
 */
#include "render/vk/presenter.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "render/vk/pipeline.h"

namespace vexil::render::vk {
namespace {

// The included text is the array's whole initialiser. The words go unchanged to
// create_shader_module in init or init_overlay.
const uint32_t kPresentVert[] =
#include "render/vk/shaders/present.vert.inc"
    ;
const uint32_t kPresentFrag[] =
#include "render/vk/shaders/present.frag.inc"
    ;
const uint32_t kOverlayVert[] =
#include "render/vk/shaders/present_overlay.vert.inc"
    ;
const uint32_t kOverlayFrag[] =
#include "render/vk/shaders/present_overlay.frag.inc"
    ;

}  // namespace

Presenter::~Presenter() { release(); }

// Returns false so that a caller can record the message and leave in one statement.
bool Presenter::fail(const char* text) {
  error = text;
  return false;
}

// A failure leaves the objects made so far in their members for release to free. The order
// matters: the layout is needed by the descriptor set and the pipeline layout, and that one by the
// pipelines.
bool Presenter::init(Context* ctx, VkRenderPass pass) {
  if (context != nullptr) release();  // a second init must not leak the first one's objects
  context = ctx;
  render_pass = pass;
  if (!has_device()) return fail("vkCreateDescriptorSetLayout failed for the presenter");
  const VkDevice device = context->device;

  set_layout = create_set_layout(device, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                 VK_SHADER_STAGE_FRAGMENT_BIT);
  if (set_layout == VK_NULL_HANDLE) {
    return fail("vkCreateDescriptorSetLayout failed for the presenter");
  }

  // The pool is made without the flag for freeing single sets, so a set lives until the pool is
  // destroyed and is reused by rewriting it.
  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3};
  VkDescriptorPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool_info.maxSets = 3;  // the own set and two outside sets
  pool_info.poolSizeCount = 1;
  pool_info.pPoolSizes = &size;
  if (vkCreateDescriptorPool(device, &pool_info, nullptr, &pool) != VK_SUCCESS) {
    pool = VK_NULL_HANDLE;
    return fail("vkCreateDescriptorPool failed for the presenter");
  }

  // The set is allocated here but points at nothing until ensure_own_image writes it. draw does
  // not bind it before own_content is true.
  VkDescriptorSetAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &set_layout;
  if (vkAllocateDescriptorSets(device, &alloc, &own_set) != VK_SUCCESS) {
    own_set = VK_NULL_HANDLE;
    return fail("vkAllocateDescriptorSets failed for the presenter");
  }

  VkSamplerCreateInfo sampler_info{};
  sampler_info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // linear_filter is read when the sampler is made; the sampler then serves the own image and
  // outside views alike.
  sampler_info.magFilter = linear_filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  sampler_info.minFilter = sampler_info.magFilter;
  sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Stops filtering at the picture's border from mixing in texels of the opposite edge.
  sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_info.maxAnisotropy = 1.0f;
  sampler_info.compareOp = VK_COMPARE_OP_ALWAYS;
  sampler_info.maxLod = 1000.0f;
  if (vkCreateSampler(device, &sampler_info, nullptr, &sampler) != VK_SUCCESS) {
    sampler = VK_NULL_HANDLE;
    return fail("vkCreateSampler failed for the presenter");
  }

  // One range for both stages, so the push in draw must name both stage flags as well.
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof(PresentPush)};
  pipeline_layout = create_pipeline_layout(device, {&set_layout, 1}, push);
  if (pipeline_layout == VK_NULL_HANDLE) {
    return fail("vkCreatePipelineLayout failed for the presenter");
  }

  // The picture's modules are kept after this pipeline is built because picture_variant makes
  // further pipelines from them during drawing.
  picture_vert = create_shader_module(device, kPresentVert);
  picture_frag = create_shader_module(device, kPresentFrag);
  if (picture_vert == VK_NULL_HANDLE || picture_frag == VK_NULL_HANDLE)
    return fail("the presentation shaders would not load");
  // Built without constants, so the shader's own defaults apply. This is the pipeline
  // picture_variant falls back on.
  picture_pipeline = make_pipeline(picture_vert, picture_frag, false);
  if (picture_pipeline == VK_NULL_HANDLE)
    return fail("vkCreateGraphicsPipelines failed for the presenter");
  return init_overlay(device);
}

// Runs last in init, as it needs the pipeline layout and render pass. A failure here fails init as
// a whole.
bool Presenter::init_overlay(VkDevice device) {
  overlay_vert = create_shader_module(device, kOverlayVert);
  overlay_frag = create_shader_module(device, kOverlayFrag);
  if (overlay_vert == VK_NULL_HANDLE || overlay_frag == VK_NULL_HANDLE)
    return fail("the overlay shaders would not load");
  overlay_pipeline = make_pipeline(overlay_vert, overlay_frag, true);
  if (overlay_pipeline == VK_NULL_HANDLE)
    return fail("vkCreateGraphicsPipelines failed for the presenter's overlay");
  return true;
}

// Picks a fragment shader specialised for the sample box and the gamma step, building it on first
// use. There are at most 4 x 4 x 2 = 32 of them. When one cannot be built its slot stays null, so
// that frame uses the general pipeline and a later frame tries again.
VkPipeline Presenter::picture_variant(const PresentPush& push) {
  // The box size as the shader computes it, in the same float arithmetic.
  s32 box[2];
  for (int k = 0; k < 2; ++k) {
    // The 0.05 keeps a ratio just above a whole number from costing another sample: 1.04 gives
    // ceil(0.99) = 1 and 2.0 gives ceil(1.95) = 2, while 2.67 gives 3. The conversion to s32 is
    // reached for values from 1 to below 4, so it cannot overflow, and box[k] - 1 stays within the
    // array.
    const float n = std::ceil(push.texel_ratio[k] - 0.05f);
    box[k] = n >= 4.0f ? 4 : n >= 1.0f ? s32(n) : 1;  // NaN takes one sample too
  }
  // Exactly 1 clears the flag. The negated comparison makes any other value set it, NaN included.
  const VkBool32 gamma_step = !(push.gamma == 1.0f) ? VK_TRUE : VK_FALSE;
  VkPipeline& variant = picture_variants_[box[0] - 1][box[1] - 1][gamma_step];
  if (variant != VK_NULL_HANDLE) return variant;
  struct Constants {
    s32 box_x, box_y;
    VkBool32 gamma_step;
  } constants{box[0], box[1], gamma_step};
  // The ids 0 to 2 must match the constant ids in the fragment shader. The flag is a VkBool32
  // because Vulkan expects boolean constants in that size, not in that of a C++ bool.
  static constexpr VkSpecializationMapEntry kEntries[3] = {
      {0, offsetof(Constants, box_x), sizeof(s32)},
      {1, offsetof(Constants, box_y), sizeof(s32)},
      {2, offsetof(Constants, gamma_step), sizeof(VkBool32)}};
  const VkSpecializationInfo info{3, kEntries, sizeof constants, &constants};
  variant = make_pipeline(picture_vert, picture_frag, false, &info);
  return variant != VK_NULL_HANDLE ? variant : picture_pipeline;
}

// Leaves cull, depth and topology at PipelineDesc's defaults: no culling, no depth test, a
// triangle list.
VkPipeline Presenter::make_pipeline(VkShaderModule vert, VkShaderModule frag, bool overlay,
                                    const VkSpecializationInfo* constants) {
  // The picture's triangle comes from the vertex index; the overlay's
  // triangles carry position and colour and blend over the picture.
  static constexpr VkVertexInputBindingDescription kBinding{0, sizeof(OverlayVertex),
                                                           VK_VERTEX_INPUT_RATE_VERTEX};
  // Location 0 reads two floats from x on and location 1 four floats from r on, so each group must
  // lie contiguously in OverlayVertex.
  static constexpr VkVertexInputAttributeDescription kAttributes[2] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(OverlayVertex, x)},
      {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(OverlayVertex, r)},
  };
  PipelineDesc desc;
  desc.vertex = vert;
  desc.fragment = frag;
  if (overlay) {
    desc.bindings = {&kBinding, 1};
    desc.attributes = kAttributes;
    desc.blend = true;
    desc.src_factor = VK_BLEND_FACTOR_SRC_ALPHA;
    desc.dst_factor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  }
  desc.fragment_constants = constants;
  desc.layout = pipeline_layout;
  desc.render_pass = render_pass;
  return create_graphics_pipeline(context->device, desc);
}

// Returns false, with nothing recorded, when there is no picture or a size is zero. The pending
// flags are cleared before that test, so a skipped frame also ends its use of the current copies.
// Two copies are enough while at most one earlier frame is still running.
bool Presenter::draw(VkCommandBuffer cmd, u32 window_width, u32 window_height) {
  // A new frame: the per-frame buffers written from here on are the next copy.
  staging_pending_ = false;
  overlay_pending_ = false;
  const bool has_source = using_outside ? outside_set != VK_NULL_HANDLE : own_content;
  if (!has_source || picture_pipeline == VK_NULL_HANDLE || window_width == 0 ||
      window_height == 0 || source_width == 0 || source_height == 0)
    return false;

  // A positive aspect overrides the shape given by the source's pixel counts; zero, negative or
  // NaN falls back to it.
  const float source_aspect = float(source_width) / float(source_height);
  const float a = aspect > 0.0f ? aspect : source_aspect;
  const float w = float(window_width) / float(window_height);
  PresentPush push{};
  // The wider of window and picture decides where the bars go. A 1920 x 1080 window (1.778) with a
  // 4:3 picture (1.333) gives scale 0.75 x 1, so 1440 pixels are used across. A 600 x 800 window
  // (0.75) gives 1 x 0.5625, so 450 pixels are used down.
  if (w > a) {
    push.scale[0] = a / w;  // bars left and right
    push.scale[1] = 1.0f;
  } else {
    push.scale[0] = 1.0f;  // bars above and below, or none
    push.scale[1] = w / a;
  }
  push.inv_source[0] = 1.0f / float(source_width);
  push.inv_source[1] = 1.0f / float(source_height);
  // Source pixels per shown window pixel, on each axis. A 1280 x 960 source in a 640 x 480 window
  // gives 2 on both, which picture_variant turns into a 2 x 2 box; an enlarged picture stays below
  // 1 and takes one sample.
  const float shown_w = float(window_width) * push.scale[0];
  const float shown_h = float(window_height) * push.scale[1];
  push.texel_ratio[0] = shown_w > 0.0f ? float(source_width) / shown_w : 1.0f;
  push.texel_ratio[1] = shown_h > 0.0f ? float(source_height) / shown_h : 1.0f;
  push.gamma = gamma > 0.0f ? gamma : 1.0f;  // also catches NaN

  const VkDescriptorSet set = using_outside ? outside_set : own_set;
  // push must be complete by now, since the variant is chosen from its texel_ratio and gamma.
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, picture_variant(push));
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &set, 0,
                          nullptr);
  vkCmdPushConstants(cmd, pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                     0, sizeof push, &push);
  vkCmdDraw(cmd, 3, 1, 0, 0);

  const Buffer& overlay = overlay_buffers[overlay_slot_];
  // set_overlay stores the count before it has room for the vertices, so the size test keeps a
  // failed growth from drawing past the buffer's end. When set_overlay is not called for a frame,
  // the slot and count still name the last overlay, which is drawn again.
  if (overlay_count != 0 && overlay_pipeline != VK_NULL_HANDLE && overlay.buffer != VK_NULL_HANDLE &&
      u64(overlay_count) * sizeof(OverlayVertex) <= overlay.capacity) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, overlay_pipeline);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &overlay.buffer, &offset);
    vkCmdDraw(cmd, overlay_count, 1, 0, 0);
  }
  return true;
}

// The view is borrowed: the caller keeps its image alive and in SHADER_READ_ONLY_OPTIMAL while
// frames sample it. Nothing about the current source changes until the set is ready, so a failed
// call leaves the earlier picture in place.
bool Presenter::use_image(VkImageView view, u32 width, u32 height) {
  if (!has_device() || view == VK_NULL_HANDLE || width == 0 || height == 0) return false;
  // Two sets, each kept for its view, so that alternating between two images
  // (the picture and an interpolated one) never rewrites a set a frame in
  // flight may still sample.
  u32 slot = outside_views_[0] == view ? 0 : outside_views_[1] == view ? 1 : 2;
  // 2 means neither set holds this view.
  if (slot == 2) {
    // Takes the set not used last. With outside_recent_ at 0, as release leaves it, view A goes to
    // set 1 and view B to set 0. If A is then shown again, it is found in set 1, and a new view C
    // replaces B.
    slot = outside_recent_ ^ 1u;
    if (outside_sets_[slot] == VK_NULL_HANDLE) {
      VkDescriptorSetAllocateInfo alloc{};
      alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      alloc.descriptorPool = pool;
      alloc.descriptorSetCount = 1;
      alloc.pSetLayouts = &set_layout;
      if (pool == VK_NULL_HANDLE ||
          vkAllocateDescriptorSets(context->device, &alloc, &outside_sets_[slot]) != VK_SUCCESS) {
        outside_sets_[slot] = VK_NULL_HANDLE;
        return fail("the presenter's descriptor pool is exhausted");
      }
    } else {
      // A third image: the set it takes over may still be in use.
      vkDeviceWaitIdle(context->device);
    }
    VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = outside_sets_[slot];
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(context->device, 1, &write, 0, nullptr);
    outside_views_[slot] = view;
  }
  outside_recent_ = slot;
  outside_set = outside_sets_[slot];
  outside_view = view;
  // The size is shared with the own image, so each switch of source has to store it again.
  source_width = width;
  source_height = height;
  using_outside = true;
  return true;
}

// Makes the own image fit the wanted size, replacing it when the size differs. A failed
// replacement leaves the source size at 0, and draw then returns false until some source is set
// successfully.
bool Presenter::ensure_own_image(u32 width, u32 height) {
  if (!has_device()) return fail("vkCreateImage failed for the presenter");
  // The image can stay, but use_image may have stored another size since, so the source size is
  // restored.
  if (own_image != VK_NULL_HANDLE && own_width == width && own_height == height) {
    source_width = width;
    source_height = height;
    return true;
  }
  release_own_image();
  const VkDevice device = context->device;
  // A device limit of 0 is taken as unknown and not tested.
  if (width == 0 || height == 0 ||
      (context->max_image_dimension_2d != 0 &&
       (width > context->max_image_dimension_2d || height > context->max_image_dimension_2d)))
    return fail("vkCreateImage failed for the presenter");

  own_image = create_image_2d(device, VK_FORMAT_R8G8B8A8_UNORM, width, height,
                              VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
  if (own_image == VK_NULL_HANDLE) return fail("vkCreateImage failed for the presenter");
  // Memory is found and bound here, not by allocate_and_bind, so that each
  // step keeps its own message.
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(device, own_image, &req);
  const int type = find_memory_type(context->physical_device, req.memoryTypeBits,
                                    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) {
    release_own_image();
    return fail("no device-local memory for the presenter's image");
  }
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = u32(type);
  // If the memory was allocated but could not be bound, release_own_image frees both it and the
  // image.
  if (vkAllocateMemory(device, &alloc, nullptr, &own_memory) != VK_SUCCESS ||
      vkBindImageMemory(device, own_image, own_memory, 0) != VK_SUCCESS) {
    release_own_image();
    return fail("vkAllocateMemory failed for the presenter's image");
  }
  own_view =
      create_view_2d(device, own_image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
  if (own_view == VK_NULL_HANDLE) {
    release_own_image();
    return fail("vkCreateImageView failed for the presenter");
  }
  // Rewriting own_set is allowed at this point: either no frame has used it yet, or
  // release_own_image has waited for the device to become idle.
  VkDescriptorImageInfo image{sampler, own_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = own_set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  own_width = source_width = width;
  own_height = source_height = height;
  return true;
}

void Presenter::release_own_image() {
  if (has_device()) {
    const VkDevice device = context->device;
    // Earlier frames may still sample the image (and its set).
    if (own_image != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
    // The view goes before its image, and the memory last, once nothing is bound to it.
    if (own_view != VK_NULL_HANDLE) vkDestroyImageView(device, own_view, nullptr);
    if (own_image != VK_NULL_HANDLE) vkDestroyImage(device, own_image, nullptr);
    if (own_memory != VK_NULL_HANDLE) vkFreeMemory(device, own_memory, nullptr);
  }
  own_view = VK_NULL_HANDLE;
  own_image = VK_NULL_HANDLE;
  own_memory = VK_NULL_HANDLE;
  source_width = 0;
  source_height = 0;
  own_width = 0;
  own_height = 0;
  // The next image starts with undefined contents, so upload_pixels must not assume a readable
  // layout for it.
  own_content = false;
}

// Records a copy of the pixels into the own image and makes that image the source. The commands
// are transfers, so cmd must not be inside a render pass. The pixels are copied to staging memory
// before this returns and the caller may reuse them at once.
bool Presenter::upload_pixels(VkCommandBuffer cmd, const u32* pixels, u32 width, u32 height,
                              const PixelFiller& filler) {
  if (!has_device() || pixels == nullptr || width == 0 || height == 0) return false;
  if (!ensure_own_image(width, height)) return false;
  // The frame before this one may still be copying out of its staging copy.
  if (!staging_pending_) {
    staging_slot_ ^= 1;
    staging_pending_ = true;
  }
  Buffer& stage = staging[staging_slot_];
  const u64 count = u64(width) * height;
  if (!stage.ensure(*context, count * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false))
    return fail("could not allocate the presenter's staging buffer");
  std::memcpy(stage.mapped, pixels, size_t(count * 4));
  // The filler runs after the plain copy and can change any part of the staging pixels, with the
  // caller's originals still at hand for reading.
  if (filler) filler(static_cast<u32*>(stage.mapped), width, height, pixels);

  // own_content also tells the image's layout. After an earlier upload the old layout is named and
  // earlier sampling must end first; a new image has neither, so it starts from UNDEFINED with
  // nothing to wait for.
  if (own_content) {
    record_colour_upload(cmd, stage.buffer, own_image, width, height,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  } else {
    record_colour_upload(cmd, stage.buffer, own_image, width, height, VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0);
  }
  own_content = true;
  using_outside = false;
  return true;
}

// An empty list removes the overlay through the count alone, leaving buffers and slot as they are.
bool Presenter::set_overlay(const std::vector<OverlayVertex>& vertices) {
  overlay_count = u32(vertices.size());
  if (overlay_count == 0) return true;
  if (!has_device()) return false;
  // The frame before this one may still read its copy of the vertices.
  if (!overlay_pending_) {
    overlay_slot_ ^= 1;
    overlay_pending_ = true;
  }
  Buffer& buffer = overlay_buffers[overlay_slot_];
  const u64 bytes = u64(vertices.size()) * sizeof(OverlayVertex);
  // Only growth pays for the wait. It makes sure no frame still reads the old buffer when ensure
  // replaces it; a smaller or equal overlay is written without a stall.
  if (buffer.capacity < bytes) {
    vkDeviceWaitIdle(context->device);
    if (!buffer.ensure(*context, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, false)) return false;
  }
  buffer.write(vertices.data(), size_t(bytes), 0);
  return true;
}

// Waits for the whole device first, because earlier frames may use any of these objects. Without a
// device the handles are just forgotten. Everything is reset to its empty state, so calling this
// again, or init afterwards, starts from nothing.
void Presenter::release() {
  if (has_device()) {
    const VkDevice device = context->device;
    vkDeviceWaitIdle(device);
    release_own_image();
    for (Buffer& b : overlay_buffers) b.destroy();
    overlay_count = 0;
    if (overlay_pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, overlay_pipeline, nullptr);
    if (overlay_vert != VK_NULL_HANDLE) vkDestroyShaderModule(device, overlay_vert, nullptr);
    if (overlay_frag != VK_NULL_HANDLE) vkDestroyShaderModule(device, overlay_frag, nullptr);
    if (picture_pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, picture_pipeline, nullptr);
    // Most slots may be null, since a variant exists only once a frame has asked for its
    // combination.
    for (auto& by_height : picture_variants_)
      for (auto& by_gamma : by_height)
        for (VkPipeline& p : by_gamma)
          if (p != VK_NULL_HANDLE) vkDestroyPipeline(device, p, nullptr);
    if (pipeline_layout != VK_NULL_HANDLE)
      vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    if (picture_vert != VK_NULL_HANDLE) vkDestroyShaderModule(device, picture_vert, nullptr);
    if (picture_frag != VK_NULL_HANDLE) vkDestroyShaderModule(device, picture_frag, nullptr);
    if (sampler != VK_NULL_HANDLE) vkDestroySampler(device, sampler, nullptr);
    if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, pool, nullptr);
    if (set_layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
  } else {
    release_own_image();
  }
  for (Buffer& b : overlay_buffers) b.destroy();
  for (Buffer& b : staging) b.destroy();
  overlay_count = 0;
  overlay_pipeline = picture_pipeline = VK_NULL_HANDLE;
  for (auto& by_height : picture_variants_)
    for (auto& by_gamma : by_height)
      for (VkPipeline& p : by_gamma) p = VK_NULL_HANDLE;
  overlay_vert = overlay_frag = picture_vert = picture_frag = VK_NULL_HANDLE;
  pipeline_layout = VK_NULL_HANDLE;
  sampler = VK_NULL_HANDLE;
  pool = VK_NULL_HANDLE;
  // The sets went with their pool, so their handles just need clearing. The remembered views go
  // too, or use_image would match an old view and bind a set that no longer exists.
  own_set = outside_set = VK_NULL_HANDLE;
  outside_sets_[0] = outside_sets_[1] = VK_NULL_HANDLE;
  outside_views_[0] = outside_views_[1] = VK_NULL_HANDLE;
  outside_recent_ = 0;
  set_layout = VK_NULL_HANDLE;
  outside_view = VK_NULL_HANDLE;
  using_outside = false;
  render_pass = VK_NULL_HANDLE;
  // Cleared last because the destruction above needs the device, and because init takes a non-null
  // context to mean there is something to release.
  context = nullptr;
}

}  // namespace vexil::render::vk
