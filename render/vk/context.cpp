/*
 * Brings up a Vulkan instance and device and supplies the helpers for images, buffers, render
 * passes, barriers and one-shot submissions. Control runs in a fixed order: create_instance fills
 * context.instance, create_device hands over to select_device, which ranks the physical devices
 * and keeps the first on which a logical device can be made, and the resource helpers then work
 * from that device. Image and Buffer remember the device they were made on, so they must be
 * destroyed before Context::shutdown takes it away. The instance and device steps leave a text in
 * context.error when they fail; the resource helpers report failure by their return value alone.
 */
#include "render/vk/context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace vexil::render::vk {

namespace {

// An empty list gives false, so an enumeration that failed reads the same as an extension that is
// not offered.
bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const auto& e : list) {
    if (std::strcmp(e.extensionName, name) == 0) return true;
  }
  return false;
}

// Asks for the count first, then for the entries. Any result but VK_SUCCESS, VK_INCOMPLETE
// included, gives an empty list, and select_device then passes the device over.
std::vector<VkExtensionProperties> device_extensions(VkPhysicalDevice device) {
  u32 count = 0;
  if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return {};
  std::vector<VkExtensionProperties> list(count);
  if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, list.data()) != VK_SUCCESS) {
    return {};
  }
  // The second call writes back how many entries it filled; trimming to that drops any blank ones
  // at the end.
  list.resize(count);
  return list;
}

// Lowest graphics family that can present to the surface (any graphics family
// without one); -1 when there is none.
int pick_queue_family(VkPhysicalDevice device, VkSurfaceKHR surface) {
  u32 count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  for (u32 i = 0; i < count; ++i) {
    if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
    if (surface == VK_NULL_HANDLE) return static_cast<int>(i);
    VkBool32 supported = VK_FALSE;
    // A query that fails counts as no support, and the search goes on to the next family.
    if (vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface, &supported) == VK_SUCCESS &&
        supported) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

// Severity bits grow with seriousness, so the comparison lets warnings and errors through and
// drops info and verbose messages. Returning VK_FALSE lets the Vulkan call that raised the message
// carry on; VK_TRUE would abort it.
VKAPI_ATTR VkBool32 VKAPI_CALL debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data,
                                              void*) {
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT && data != nullptr &&
      data->pMessage != nullptr) {
    std::fprintf(stderr, "vulkan: %s\n", data->pMessage);
  }
  return VK_FALSE;
}

// Adds the optional extensions the loader offers to those the caller needs, then creates the
// instance. Validation is best effort: a missing debug extension, layer or messenger only reduces
// the diagnostics, and false is returned only when vkCreateInstance itself fails.
bool create_instance(Context& context, std::span<const char* const> extensions, bool validation) {
  // Before the driver starts its threads and allocates its frame memory.
  platform::keep_freed_heap();
  u32 count = 0;
  std::vector<VkExtensionProperties> offered;
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) == VK_SUCCESS) {
    offered.resize(count);
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, offered.data()) != VK_SUCCESS) {
      // Treated as nothing offered: the optional extensions are then left out, but the instance is
      // still attempted with the caller's list.
      count = 0;
    }
    offered.resize(count);
  }

  std::vector<const char*> enabled(extensions.begin(), extensions.end());
  VkInstanceCreateFlags flags = 0;
  // The loader hides drivers that do not fully conform to Vulkan, such as those layered over
  // Metal, unless both this extension and the flag are set. The flag is invalid without the
  // extension, so the two go together.
  if (has_extension(offered, VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME)) {
    enabled.push_back(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
    flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }
  if (validation) {
    if (has_extension(offered, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
      enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    } else {
      // Without the extension no messenger can be created, so the layer is not searched for
      // either.
      validation = false;
    }
  }

  static const char* const kValidationLayer = "VK_LAYER_KHRONOS_validation";
  bool layer = false;
  if (validation) {
    u32 layer_count = 0;
    if (vkEnumerateInstanceLayerProperties(&layer_count, nullptr) == VK_SUCCESS) {
      std::vector<VkLayerProperties> layers(layer_count);
      if (vkEnumerateInstanceLayerProperties(&layer_count, layers.data()) == VK_SUCCESS) {
        // The second call may lower layer_count, and the entries past it are not filled in.
        for (u32 i = 0; i < layer_count && i < layers.size(); ++i) {
          if (std::strcmp(layers[i].layerName, kValidationLayer) == 0) layer = true;
        }
      }
    }
  }

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "vexil-recomp";
  app.applicationVersion = 0;
  app.pEngineName = nullptr;
  app.engineVersion = 0;
  app.apiVersion = VK_API_VERSION_1_1;

  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.flags = flags;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<u32>(enabled.size());
  info.ppEnabledExtensionNames = enabled.data();
  info.enabledLayerCount = layer ? 1 : 0;
  info.ppEnabledLayerNames = layer ? &kValidationLayer : nullptr;

  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
    context.error = "vkCreateInstance failed (no Vulkan driver?)";
    return false;
  }
  // Stored before the messenger is attempted, so shutdown can release the instance whatever
  // happens below.
  context.instance = instance;

  if (validation) {
    // An extension function has to be looked up through the instance, and the result is null when
    // it is not available. A failure here is not reported, since the instance works without a
    // messenger.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create != nullptr) {
      VkDebugUtilsMessengerCreateInfoEXT m{};
      m.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
      m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
      m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                      VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
      m.pfnUserCallback = debug_callback;
      VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
      if (create(instance, &m, nullptr, &messenger) == VK_SUCCESS) {
        context.debug_messenger = messenger;
      }
    }
  }
  return true;
}

// Guards the order of calls: physical devices can only be enumerated from an existing instance. A
// null surface asks for a headless device.
bool create_device(Context& context, VkSurfaceKHR surface) {
  if (context.instance == VK_NULL_HANDLE) {
    context.error = "create_device before the Vulkan instance";
    return false;
  }
  return select_device(context, surface);
}

// Fragment stores and atomics outweigh the kind of GPU. An integrated GPU that has them scores 4 +
// 1 = 5 and beats a discrete one without them at 2; a discrete GPU with them reaches the top score
// of 6.
s32 score_device(const VkPhysicalDeviceProperties& properties,
                 const VkPhysicalDeviceFeatures& features) {
  s32 score = 0;
  if (features.fragmentStoresAndAtomics) score += 4;
  if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
    score += 2;
  } else if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) {
    score += 1;
  }
  return score;
}

// Highest score first. The sort is stable, so equal devices keep the order in which the driver
// listed them: scores 5, 6, 5 become 6, then the first 5, then the second.
void order_candidates(std::vector<DeviceCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DeviceCandidate& a, const DeviceCandidate& b) { return a.score > b.score; });
}

// Works in two passes: the first drops devices that lack the swapchain extension or a fitting
// queue family and scores the rest, the second tries vkCreateDevice from the best score down. The
// device fields of the context are written only after a creation succeeds, so a failure changes
// nothing but context.error.
bool select_device(Context& context, VkSurfaceKHR surface) {
  u32 count = 0;
  std::vector<VkPhysicalDevice> devices;
  if (vkEnumeratePhysicalDevices(context.instance, &count, nullptr) == VK_SUCCESS && count > 0) {
    devices.resize(count);
    VkResult r = vkEnumeratePhysicalDevices(context.instance, &count, devices.data());
    // VK_INCOMPLETE is accepted here because the handles that were written are still valid, and
    // count holds their number.
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) count = 0;
    devices.resize(count);
  }
  if (devices.empty()) {
    context.error = "no Vulkan device";
    return false;
  }

  std::vector<DeviceCandidate> candidates;
  for (VkPhysicalDevice device : devices) {
    // This is checked without a surface too, although the extension is enabled further down only
    // when there is one.
    if (!has_extension(device_extensions(device), VK_KHR_SWAPCHAIN_EXTENSION_NAME)) continue;
    int family = pick_queue_family(device, surface);
    if (family < 0) continue;
    DeviceCandidate c;
    c.device = device;
    c.queue_family = static_cast<u32>(family);
    vkGetPhysicalDeviceProperties(device, &c.properties);
    vkGetPhysicalDeviceFeatures(device, &c.features);
    c.score = score_device(c.properties, c.features);
    candidates.push_back(c);
  }
  if (candidates.empty()) {
    context.error = "no Vulkan device can present to this window's surface";
    return false;
  }
  order_candidates(candidates);

  std::string last_failure;
  for (const DeviceCandidate& c : candidates) {
    const auto extensions = device_extensions(c.device);
    // The swapchain extension depends on the instance's surface extension: a
    // headless context (no surface) has neither, and enabling it there would
    // be invalid.
    std::vector<const char*> enabled;
    if (surface != VK_NULL_HANDLE) enabled.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    // Vulkan requires this extension to be enabled on any device that lists it.
    if (has_extension(extensions, "VK_KHR_portability_subset")) {
      enabled.push_back("VK_KHR_portability_subset");
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = c.queue_family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;

    // Each feature is copied from what the device reports, because asking for an unsupported one
    // makes vkCreateDevice fail. The context records the same four values below, so later code can
    // tell what was really enabled.
    VkPhysicalDeviceFeatures features{};
    features.independentBlend = c.features.independentBlend;
    features.samplerAnisotropy = c.features.samplerAnisotropy;
    features.fragmentStoresAndAtomics = c.features.fragmentStoresAndAtomics;
    features.depthClamp = c.features.depthClamp;

    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.enabledExtensionCount = static_cast<u32>(enabled.size());
    info.ppEnabledExtensionNames = enabled.data();
    info.pEnabledFeatures = &features;

    VkDevice device = VK_NULL_HANDLE;
    if (vkCreateDevice(c.device, &info, nullptr, &device) != VK_SUCCESS) {
      // A failure moves on to the next candidate; only the text of the last one survives into
      // context.error.
      last_failure = std::string("vkCreateDevice failed for ") + c.properties.deviceName;
      continue;
    }
    context.physical_device = c.device;
    context.queue_family = c.queue_family;
    context.device = device;
    vkGetDeviceQueue(device, c.queue_family, 0, &context.queue);
    context.device_name = c.properties.deviceName;
    context.max_image_dimension_2d = c.properties.limits.maxImageDimension2D;
    context.fragment_stores_and_atomics = c.features.fragmentStoresAndAtomics;
    context.independent_blend = c.features.independentBlend;
    context.sampler_anisotropy = c.features.samplerAnisotropy;
    context.depth_clamp = c.features.depthClamp;
    // Records only that the device lists the extension. It is not among the enabled ones above, so
    // this flag alone does not allow its use.
    context.fragment_shader_interlock_listed =
        has_extension(extensions, "VK_EXT_fragment_shader_interlock");
    return true;
  }
  context.error = last_failure.empty() ? "no usable Vulkan device" : last_failure;
  return false;
}

// Releases in reverse order of creation: device, messenger, instance. Everything made from the
// device must already be gone, while the wait covers work still running on the queue. Handles are
// set to null as they go, so a second call, such as the destructor's after an explicit shutdown,
// has nothing left to destroy.
void Context::shutdown() {
  if (device != VK_NULL_HANDLE) {
    vkDeviceWaitIdle(device);
    vkDestroyDevice(device, nullptr);
    device = VK_NULL_HANDLE;
  }
  // The messenger belongs to the instance, so it has to go while the instance still exists.
  if (debug_messenger != VK_NULL_HANDLE) {
    if (instance != VK_NULL_HANDLE) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy != nullptr) destroy(instance, debug_messenger, nullptr);
    }
    debug_messenger = VK_NULL_HANDLE;
  }
  if (instance != VK_NULL_HANDLE) {
    vkDestroyInstance(instance, nullptr);
    instance = VK_NULL_HANDLE;
  }
  // These two are not destroyed, since they cease to exist with the instance and the device.
  // Clearing them makes find_memory_type and submit_once refuse a context that has been shut down.
  physical_device = VK_NULL_HANDLE;
  queue = VK_NULL_HANDLE;
}

Context::~Context() { shutdown(); }

// Returns the lowest memory type that the resource allows and that has all the required flags, or
// -1. Bit i of type_bits stands for type i: with type_bits 0b1010 only types 1 and 3 are looked
// at, and 3 is returned if type 1 lacks a flag. Lowest first matters, because Vulkan lists the
// faster of otherwise similar types earlier.
int find_memory_type(VkPhysicalDevice physical_device, u32 type_bits,
                     VkMemoryPropertyFlags required) {
  if (physical_device == VK_NULL_HANDLE) return -1;
  VkPhysicalDeviceMemoryProperties props{};
  vkGetPhysicalDeviceMemoryProperties(physical_device, &props);
  const u32 n = std::min<u32>(props.memoryTypeCount, VK_MAX_MEMORY_TYPES);
  for (u32 i = 0; i < n; ++i) {
    if ((type_bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & required) == required) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Tries the formats in order of preference and tests them for optimal tiling, the tiling
// create_image_2d uses. VK_FORMAT_UNDEFINED means no depth format, which create_colour_depth_pass
// understands as a pass without depth.
VkFormat choose_depth_format(VkPhysicalDevice physical_device) {
  if (physical_device == VK_NULL_HANDLE) return VK_FORMAT_UNDEFINED;
  static const VkFormat kCandidates[] = {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT,
                                         VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM};
  for (VkFormat f : kCandidates) {
    VkFormatProperties props{};
    vkGetPhysicalDeviceFormatProperties(physical_device, f, &props);
    if (props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return f;
  }
  return VK_FORMAT_UNDEFINED;
}

// The image has no memory yet and must be bound before a view is made or it is used. It starts in
// the undefined layout, so its first barrier or render pass has to start from there.
VkImage create_image_2d(VkDevice device, VkFormat format, u32 width, u32 height,
                        VkImageUsageFlags usage) {
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage image = VK_NULL_HANDLE;
  if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) return VK_NULL_HANDLE;
  return image;
}

// Covers mip level 0 and layer 0, all that create_image_2d gives an image. The aspect must suit
// the format, colour or depth.
VkImageView create_view_2d(VkDevice device, VkImage image, VkFormat format,
                           VkImageAspectFlags aspect) {
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                     VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
  info.subresourceRange = {aspect, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (vkCreateImageView(device, &info, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
  return view;
}

namespace {

// Takes the first preference for which a memory type exists, so the order of the list is the order
// of fallback. The choice rests on the type flags alone: once a type is found, a failed allocation
// returns false without trying the next preference. An empty list also gives false.
bool allocate(Context& context, const VkMemoryRequirements& req,
              std::span<const VkMemoryPropertyFlags> preferences, VkDeviceMemory& memory) {
  memory = VK_NULL_HANDLE;
  int type = -1;
  for (VkMemoryPropertyFlags required : preferences) {
    type = find_memory_type(context.physical_device, req.memoryTypeBits, required);
    if (type >= 0) break;
  }
  if (type < 0) return false;
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = static_cast<u32>(type);
  if (vkAllocateMemory(context.device, &alloc, nullptr, &memory) != VK_SUCCESS) {
    memory = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

}  // namespace

// The bind runs only if the allocation succeeded. When the bind fails, memory still holds the
// allocation and the caller must free it, which Image::create and Buffer::ensure do through
// destroy().
bool allocate_and_bind(Context& context, VkImage image,
                       std::span<const VkMemoryPropertyFlags> preferences, VkDeviceMemory& memory) {
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(context.device, image, &req);
  return allocate(context, req, preferences, memory) &&
         vkBindImageMemory(context.device, image, memory, 0) == VK_SUCCESS;
}

bool allocate_and_bind(Context& context, VkBuffer buffer,
                       std::span<const VkMemoryPropertyFlags> preferences, VkDeviceMemory& memory) {
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(context.device, buffer, &req);
  return allocate(context, req, preferences, memory) &&
         vkBindBufferMemory(context.device, buffer, memory, 0) == VK_SUCCESS;
}

// Builds a single subpass that clears colour and depth on entry and keeps only the colour.
// colour_initial must be the layout the image is really in, or undefined, which is allowed here
// because the clear discards the old contents. The caller's dependency orders the pass against
// work outside it.
VkRenderPass create_colour_depth_pass(VkDevice device, VkFormat colour_format,
                                      VkFormat depth_format, VkImageLayout colour_initial,
                                      VkImageLayout colour_final,
                                      const VkSubpassDependency& dependency) {
  VkAttachmentDescription attachments[2]{};
  attachments[0].format = colour_format;
  attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
  attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[0].initialLayout = colour_initial;
  attachments[0].finalLayout = colour_final;
  attachments[1].format = depth_format;
  attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
  attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  // Depth serves only within the pass, so it is not stored, and it can start from the undefined
  // layout each time.
  attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

  VkAttachmentReference colour_ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference depth_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &colour_ref;
  const bool has_depth = depth_format != VK_FORMAT_UNDEFINED;
  subpass.pDepthStencilAttachment = has_depth ? &depth_ref : nullptr;

  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  // The depth description is filled in either way; without a depth format the count of 1 keeps
  // Vulkan from reading it.
  info.attachmentCount = has_depth ? 2 : 1;
  info.pAttachments = attachments;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &dependency;
  VkRenderPass pass = VK_NULL_HANDLE;
  if (vkCreateRenderPass(device, &info, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
  return pass;
}

// Moves mip 0 of a colour image between layouts. Work in src_stage finishes and its src_access
// writes become visible before dst_stage touches the image with dst_access. The ignored family
// indices mean that the image stays with its queue family.
void colour_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                    VkPipelineStageFlags src_stage, VkAccessFlags src_access,
                    VkPipelineStageFlags dst_stage, VkAccessFlags dst_access) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Records three steps: into the transfer layout, the copy, then into the layout for shader reads.
// Nothing runs until the command buffer is submitted, so source and image must outlive that
// execution. source must hold width x height texels without gaps: 640 x 480 at 4 bytes each takes
// 1,228,800 bytes.
void record_colour_upload(VkCommandBuffer cmd, VkBuffer source, VkImage image, u32 width,
                          u32 height, VkImageLayout from, VkPipelineStageFlags src_stage,
                          VkAccessFlags src_access) {
  colour_barrier(cmd, image, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, src_stage, src_access,
                 VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  VkBufferImageCopy copy{};
  copy.bufferOffset = 0;
  copy.bufferRowLength = 0;  // tightly packed
  copy.bufferImageHeight = 0;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  vkCmdCopyBufferToImage(cmd, source, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // Makes the copied texels visible to fragment shaders; reads in other stages are not covered by
  // this barrier.
  colour_barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                 VK_ACCESS_SHADER_READ_BIT);
}

// Replaces whatever the object held, so the GPU must be done with the old image before the call.
// The old image is gone even when false is returned, and each failing step releases what was built
// before it.
bool Image::create(Context& context, VkFormat format, u32 width, u32 height,
                   VkImageUsageFlags usage, VkImageAspectFlags aspect) {
  destroy();
  device = context.device;
  if (device == VK_NULL_HANDLE || width == 0 || height == 0) return false;

  image = create_image_2d(device, format, width, height, usage);
  if (image == VK_NULL_HANDLE) {
    destroy();
    return false;
  }

  static constexpr VkMemoryPropertyFlags kDeviceLocal[] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT};
  if (!allocate_and_bind(context, image, kDeviceLocal, memory)) {
    destroy();
    return false;
  }

  // Vulkan requires the image to have its memory bound before a view is made.
  view = create_view_2d(device, image, format, aspect);
  if (view == VK_NULL_HANDLE) {
    destroy();
    return false;
  }
  return true;
}

// The view goes before its image, and the image before the memory behind it. There is no wait for
// the GPU here, so the caller must know the work using the image has finished.
void Image::destroy() {
  if (device == VK_NULL_HANDLE) return;
  if (view != VK_NULL_HANDLE) vkDestroyImageView(device, view, nullptr);
  if (image != VK_NULL_HANDLE) vkDestroyImage(device, image, nullptr);
  if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
  view = VK_NULL_HANDLE;
  image = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
}

// Grows but never shrinks: with a capacity of 4096, a request for 1000 keeps the buffer and one
// for 8192 replaces it. A replacement loses the contents and changes the mapped pointer. A kept
// buffer also keeps its first usage and memory type, whatever is passed now. Size 0 succeeds
// without creating anything.
bool Buffer::ensure(Context& context, VkDeviceSize size, VkBufferUsageFlags usage,
                    bool prefer_cached) {
  if (size == 0) return true;
  if (buffer != VK_NULL_HANDLE && capacity >= size) return true;
  destroy();
  device = context.device;
  if (device == VK_NULL_HANDLE) return false;

  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
    buffer = VK_NULL_HANDLE;
    destroy();
    return false;
  }

  // Coherent memory lets write() be a plain memcpy with no flush afterwards.
  const VkMemoryPropertyFlags coherent =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Host-cached first when asked (reading back is far faster from it).
  const VkMemoryPropertyFlags preferences[2] = {coherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                                                coherent};
  // Starting at 0 tries cached memory and falls back to plain coherent; starting at 1 leaves only
  // the latter. The mapping lasts until destroy().
  if (!allocate_and_bind(context, buffer, std::span(preferences).subspan(prefer_cached ? 0 : 1),
                         memory) ||
      vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
    // A null pointer here keeps destroy() from unmapping memory that was never mapped.
    mapped = nullptr;
    destroy();
    return false;
  }
  capacity = size;
  return true;
}

// Releases its own buffer first, then takes the handles and leaves the source empty, so a later
// destroy() on the source frees nothing twice. Without the self check, assigning an object to
// itself would destroy the buffer it should keep.
Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    destroy();
    device = std::exchange(other.device, VK_NULL_HANDLE);
    buffer = std::exchange(other.buffer, VK_NULL_HANDLE);
    memory = std::exchange(other.memory, VK_NULL_HANDLE);
    mapped = std::exchange(other.mapped, nullptr);
    capacity = std::exchange(other.capacity, 0);
  }
  return *this;
}

// The caller must keep byte_offset + byte_count within the size passed to ensure(). Before a
// successful ensure() the call does nothing.
void Buffer::write(const void* source, size_t byte_count, size_t byte_offset) {
  if (mapped == nullptr || byte_count == 0) return;
  std::memcpy(static_cast<u8*>(mapped) + byte_offset, source, byte_count);
}

// Unmaps while the memory still exists, then frees the buffer before its memory. Capacity drops to
// 0, so the next ensure() creates a new buffer.
void Buffer::destroy() {
  if (device != VK_NULL_HANDLE) {
    if (mapped != nullptr) vkUnmapMemory(device, memory);
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer, nullptr);
    if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
  }
  mapped = nullptr;
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
  capacity = 0;
}

// Records through the callback into a throwaway command buffer, submits it and blocks until the
// GPU signals the fence. The queue must not be used from another thread meanwhile. A null error is
// allowed and simply drops the text.
bool submit_once(Context& context, const std::function<void(VkCommandBuffer)>& record,
                 std::string* error, u64 timeout_ns) {
  auto fail = [&](const char* text) {
    if (error != nullptr) *error = text;
    return false;
  };
  if (context.device == VK_NULL_HANDLE || context.queue == VK_NULL_HANDLE) {
    return fail("no Vulkan device for a one-shot submission");
  }
  VkDevice device = context.device;

  VkCommandPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = context.queue_family;
  VkCommandPool pool = VK_NULL_HANDLE;
  if (vkCreateCommandPool(device, &pool_info, nullptr, &pool) != VK_SUCCESS) {
    return fail("vkCreateCommandPool failed");
  }
  VkFence fence = VK_NULL_HANDLE;
  // The pool and fence go only once the work has finished (or the device is
  // idle), so a timed-out submission never has its buffer freed under it.
  struct Cleanup {
    // Pool and fence are held by reference, so the destructor sees the fence even though it is
    // created after this object.
    VkDevice device;
    VkCommandPool& pool;
    VkFence& fence;
    bool wait_idle = false;
    ~Cleanup() {
      if (wait_idle) vkDeviceWaitIdle(device);
      if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
      // Destroying the pool also frees the command buffer allocated from it.
      vkDestroyCommandPool(device, pool, nullptr);
    }
  } cleanup{device, pool, fence};

  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(device, &alloc, &cmd) != VK_SUCCESS) {
    return fail("vkAllocateCommandBuffers failed");
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(cmd, &begin) != VK_SUCCESS) return fail("vkBeginCommandBuffer failed");
  // The callback must leave the buffer ready to be ended, with any render pass it began closed
  // again.
  record(cmd);
  if (vkEndCommandBuffer(cmd) != VK_SUCCESS) return fail("vkEndCommandBuffer failed");

  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (vkCreateFence(device, &fence_info, nullptr, &fence) != VK_SUCCESS) {
    // Keeps the cleanup from destroying a handle that was never created.
    fence = VK_NULL_HANDLE;
    return fail("vkCreateFence failed");
  }
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  if (vkQueueSubmit(context.queue, 1, &submit, fence) != VK_SUCCESS) {
    return fail("vkQueueSubmit failed");
  }
  if (vkWaitForFences(device, 1, &fence, VK_TRUE, timeout_ns) != VK_SUCCESS) {
    // The commands may still be running, so the cleanup waits for the device to go idle. The call
    // can therefore last longer than timeout_ns before it returns false.
    cleanup.wait_idle = true;
    return fail("the GPU did not finish the commands in time");
  }
  return true;
}

}  // namespace vexil::render::vk
