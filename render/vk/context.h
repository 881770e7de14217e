// The Vulkan foundation of the renderer: instance, device and its one
// graphics queue, and the two resource holders every other renderer piece
// uses (a device-local 2D image, a mapped host-visible buffer that only grows).
//
// Objects are built in two phases: default-construct (all handles null), then
// create/ensure returning bool. Context failures leave a text in `error`;
// Image and Buffer report only false and their callers supply the message.
#pragma once

#include <vulkan/vulkan.h>

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sh4/types.h"

namespace vexil::render::vk {

// The window's display mode as the front end passes it around.
enum class DisplayMode : u32 { windowed = 0, borderless = 1, exclusive = 2 };

struct Context {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;  // queue 0 of queue_family
  VkDebugUtilsMessengerEXT debug_messenger = VK_NULL_HANDLE;  // only with validation
  u32 queue_family = 0;  // every command pool of the renderer uses it
  // Recorded when the device is made; the geometry renderer reads depth_clamp.
  bool fragment_stores_and_atomics = false;       // supported, then enabled
  bool fragment_shader_interlock_listed = false;  // listed, never enabled
  bool independent_blend = false;                 // supported, then enabled
  bool sampler_anisotropy = false;                // supported, then enabled
  bool depth_clamp = false;                       // supported, then enabled
  u32 max_image_dimension_2d = 0;
  std::string device_name;
  std::string error;  // text of the last failure

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  // Waits for the device, destroys device, messenger and instance and nulls
  // every handle; keeps device_name and error. Harmless when empty.
  void shutdown();
};

// Creates the instance with the window system's extensions (plus portability
// enumeration when offered and, with validation, debug utils and the
// validation layer when available).
bool create_instance(Context& context, std::span<const char* const> extensions, bool validation);
// Chooses a device whose graphics family can present to `surface` (or, with
// a null surface, any graphics family) and creates it with its queue.
bool create_device(Context& context, VkSurfaceKHR surface);
bool select_device(Context& context, VkSurfaceKHR surface);

VKAPI_ATTR VkBool32 VKAPI_CALL debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT types,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data,
                                              void* user);

// A physical device under consideration by select_device.
struct DeviceCandidate {
  VkPhysicalDevice device = VK_NULL_HANDLE;
  u32 queue_family = 0;
  s32 score = 0;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures features{};
};

// fragmentStoresAndAtomics +4, discrete +2, integrated +1.
s32 score_device(const VkPhysicalDeviceProperties& properties,
                 const VkPhysicalDeviceFeatures& features);
// Highest score first; equal scores keep their enumeration order.
void order_candidates(std::vector<DeviceCandidate>& candidates);

// Lowest memory type index allowed by `type_bits` with all `required` flags, or -1.
int find_memory_type(VkPhysicalDevice physical_device, u32 type_bits,
                     VkMemoryPropertyFlags required);
// First of D32, D32S8, D24S8, D16 usable as an optimal-tiling depth
// attachment; VK_FORMAT_UNDEFINED when none is.
VkFormat choose_depth_format(VkPhysicalDevice physical_device);

// A 2D optimal-tiling image of one mip and one layer, owned by one queue
// family, created UNDEFINED; VK_NULL_HANDLE on failure.
VkImage create_image_2d(VkDevice device, VkFormat format, u32 width, u32 height,
                        VkImageUsageFlags usage);
// A view of such an image's one mip and layer; VK_NULL_HANDLE on failure.
VkImageView create_view_2d(VkDevice device, VkImage image, VkFormat format,
                           VkImageAspectFlags aspect);
// Allocates memory of the first type in `preferences` (each a set of
// required property flags) that the object's requirements allow, and binds
// the object to it. `memory` keeps the allocation even when binding fails,
// so the caller's clean-up frees it; it is null when none was made.
bool allocate_and_bind(Context& context, VkImage image,
                       std::span<const VkMemoryPropertyFlags> preferences, VkDeviceMemory& memory);
bool allocate_and_bind(Context& context, VkBuffer buffer,
                       std::span<const VkMemoryPropertyFlags> preferences, VkDeviceMemory& memory);

// A one-subpass pass over a colour attachment (cleared, stored, going from
// colour_initial to colour_final) and a depth attachment (cleared, not kept,
// left DEPTH_STENCIL_ATTACHMENT_OPTIMAL), with one subpass dependency. A
// depth_format of VK_FORMAT_UNDEFINED makes a colour-only pass.
// VK_NULL_HANDLE on failure.
VkRenderPass create_colour_depth_pass(VkDevice device, VkFormat colour_format,
                                      VkFormat depth_format, VkImageLayout colour_initial,
                                      VkImageLayout colour_final,
                                      const VkSubpassDependency& dependency);

// Records a layout change of a colour image's one mip and layer.
void colour_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                    VkPipelineStageFlags src_stage, VkAccessFlags src_access,
                    VkPipelineStageFlags dst_stage, VkAccessFlags dst_access);
// Records the copy of width x height tightly packed pixels from `source`
// into a colour image now in layout `from` (last used at src_stage with
// src_access), and leaves the image SHADER_READ_ONLY_OPTIMAL for fragment
// shaders.
void record_colour_upload(VkCommandBuffer cmd, VkBuffer source, VkImage image, u32 width,
                          u32 height, VkImageLayout from, VkPipelineStageFlags src_stage,
                          VkAccessFlags src_access);

// A device-local 2D image (one mip, one layer) with its memory and view.
struct Image {
  VkDevice device = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;

  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() { destroy(); }

  // Destroys what it held first; on any failure it is left empty.
  bool create(Context& context, VkFormat format, u32 width, u32 height, VkImageUsageFlags usage,
              VkImageAspectFlags aspect);
  void destroy();
};

// A host-visible, host-coherent buffer, mapped for its whole life. It only
// grows; growing loses the old contents.
struct Buffer {
  VkDevice device = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  u64 capacity = 0;  // size asked for at the last successful ensure

  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  // Moving hands the buffer over and leaves the source empty.
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer() { destroy(); }

  // True at once for size 0 or when the buffer already holds `size` bytes.
  // prefer_cached asks for host-cached memory first (for read-back).
  bool ensure(Context& context, VkDeviceSize size, VkBufferUsageFlags usage, bool prefer_cached);
  // Copies into the mapping; nothing when unmapped or count is 0. The caller
  // keeps offset + count within the capacity.
  void write(const void* source, size_t byte_count, size_t byte_offset);
  void destroy();
};

// Records commands into a transient command buffer, submits them to the
// context's queue and waits (at most `timeout_ns`). False, with `error`
// filled when given, on any failure.
bool submit_once(Context& context, const std::function<void(VkCommandBuffer)>& record,
                 std::string* error = nullptr, u64 timeout_ns = 1000000000ull);

}  // namespace vexil::render::vk
