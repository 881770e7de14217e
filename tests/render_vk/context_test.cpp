/*
 * Checks how a Vulkan context is set up and torn down, how devices, memory types and depth formats
 * are chosen, and how images, buffers and one-shot submits behave. The context tests build their
 * own Context, because they shut it down or need it empty, and use the shared one only to learn
 * whether Vulkan works here. The resource tests borrow the fixture's context and leave it running.
 * The order of set-up is fixed: first the instance, then the device, then images, buffers and
 * submits. Results made by the GPU are copied or filled into a mapped buffer and compared on the
 * host.
 */
#include "render/vk/context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vk_fixture.h"

namespace vexil::render::vk {
namespace {

using testing::VkTest;
using VkResources = VkTest;

TEST(VkContext, EmptyContextAndOrderErrors) {
  Context c;
  EXPECT_EQ(c.instance, VK_NULL_HANDLE);
  EXPECT_EQ(c.device, VK_NULL_HANDLE);
  EXPECT_EQ(c.queue, VK_NULL_HANDLE);
  EXPECT_TRUE(c.error.empty());
  c.shutdown();
  c.shutdown();  // harmless when nothing exists

  // With no instance the call must fail before it reaches the driver, and the reason is left in
  // the context as text.
  EXPECT_FALSE(create_device(c, VK_NULL_HANDLE));
  EXPECT_EQ(c.error, "create_device before the Vulkan instance");
}

TEST(VkContext, UnknownInstanceExtensionFailsWithText) {
  // The shared context serves as a probe for a working driver. Without the skip, a machine with no
  // driver could produce the same error text, and the test would pass without the unknown
  // extension being the cause.
  if (!testing::shared_context().context) GTEST_SKIP() << testing::shared_context().failure;
  Context c;
  const char* const extensions[] = {"VK_VEXIL_no_such_extension"};
  EXPECT_FALSE(create_instance(c, extensions, false));
  EXPECT_EQ(c.error, "vkCreateInstance failed (no Vulkan driver?)");
  EXPECT_EQ(c.instance, VK_NULL_HANDLE);
}

TEST(VkContext, HeadlessDeviceAndTeardownKeepsTexts) {
  if (!testing::shared_context().context) GTEST_SKIP() << testing::shared_context().failure;
  Context c;
  // Validation asked for: the instance is made whether or not the layer is installed.
  ASSERT_TRUE(create_instance(c, {}, true)) << c.error;
  // The null surface asks for a device that need not present to a window.
  ASSERT_TRUE(create_device(c, VK_NULL_HANDLE)) << c.error;
  EXPECT_NE(c.physical_device, VK_NULL_HANDLE);
  EXPECT_NE(c.queue, VK_NULL_HANDLE);
  EXPECT_FALSE(c.device_name.empty());
  EXPECT_GT(c.max_image_dimension_2d, 0u);

  // Vulkan's usual two calls: the first gives the number of families, the second fills the array
  // of that size.
  u32 count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(c.physical_device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(c.physical_device, &count, families.data());
  // This has to stop the test on failure, since the index is used on the array right below.
  ASSERT_LT(c.queue_family, count);
  EXPECT_TRUE(families[c.queue_family].queueFlags & VK_QUEUE_GRAPHICS_BIT);
  for (u32 i = 0; i < c.queue_family; ++i) {
    EXPECT_FALSE(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) << "not the lowest family";
  }

  // A copy is taken before the shutdown, so that the later comparison is with the old text and not
  // with the field itself.
  const std::string name = c.device_name;
  c.error = "kept";
  c.shutdown();
  EXPECT_EQ(c.instance, VK_NULL_HANDLE);
  EXPECT_EQ(c.device, VK_NULL_HANDLE);
  EXPECT_EQ(c.physical_device, VK_NULL_HANDLE);
  EXPECT_EQ(c.queue, VK_NULL_HANDLE);
  EXPECT_EQ(c.debug_messenger, VK_NULL_HANDLE);
  EXPECT_EQ(c.device_name, name);
  EXPECT_EQ(c.error, "kept");

  // An emptied context can be used again.
  ASSERT_TRUE(create_instance(c, {}, false)) << c.error;
  ASSERT_TRUE(create_device(c, VK_NULL_HANDLE)) << c.error;
  EXPECT_NE(c.device, VK_NULL_HANDLE);
}

// Builds a candidate without a real device. The tag travels in queue_family, which the score does
// not read, so a test can tell after sorting where each entry came from.
DeviceCandidate candidate(VkPhysicalDeviceType type, bool atomics, int tag) {
  DeviceCandidate c;
  c.properties.deviceType = type;
  c.features.fragmentStoresAndAtomics = atomics;
  c.queue_family = static_cast<u32>(tag);
  c.score = score_device(c.properties, c.features);
  return c;
}

// The table amounts to 4 for fragment stores and atomics, plus 2 for a discrete or 1 for an
// integrated GPU: a discrete one with the feature gets 4 + 2 = 6. The feature outweighs the type,
// since 4 is more than the 2 that the best device without it can reach.
TEST(VkContext, CandidateScoresAndOrder) {
  struct Case {
    VkPhysicalDeviceType type;
    bool atomics;
    s32 score;
  } cases[] = {
      {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false, 2},
      {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, true, 6},
      {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, false, 1},
      {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, true, 5},
      {VK_PHYSICAL_DEVICE_TYPE_CPU, false, 0},
      {VK_PHYSICAL_DEVICE_TYPE_CPU, true, 4},
      {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(candidate(c.type, c.atomics, 0).score, c.score) << c.type << " " << c.atomics;
  }

  // The integrated GPU with fragment stores beats the discrete one without;
  // equal scores keep their enumeration order.
  std::vector<DeviceCandidate> list = {
      candidate(VK_PHYSICAL_DEVICE_TYPE_CPU, false, 0),
      candidate(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false, 1),
      candidate(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, true, 2),
      candidate(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false, 3),
      candidate(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, false, 4),
  };
  // Tags 0 to 4 score 0, 2, 5, 2, 0. Sorting from high to low gives 2, then 1 and 3, then 0 and 4;
  // a sort that is not stable could swap either tied pair.
  order_candidates(list);
  std::vector<u32> order;
  for (const auto& c : list) order.push_back(c.queue_family);
  EXPECT_EQ(order, (std::vector<u32>{2, 1, 3, 0, 4}));
}

TEST_F(VkResources, MemoryTypeAndDepthFormat) {
  Context& c = ctx();
  // An empty type mask allows no memory type, so even a request without property flags finds
  // nothing.
  EXPECT_EQ(find_memory_type(c.physical_device, 0, 0), -1);
  EXPECT_EQ(find_memory_type(VK_NULL_HANDLE, ~0u, 0), -1);
  VkPhysicalDeviceMemoryProperties props{};
  vkGetPhysicalDeviceMemoryProperties(c.physical_device, &props);
  const int local = find_memory_type(c.physical_device, ~0u, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  ASSERT_GE(local, 0);
  // All types were allowed, so the result must be the lowest index with the flag.
  for (int i = 0; i < local; ++i) {
    EXPECT_FALSE(props.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  }
  // Excluding that type by its bit finds a later one or none.
  const int other = find_memory_type(c.physical_device, ~(1u << local), VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  EXPECT_TRUE(other == -1 || other > local);

  const VkFormat depth = choose_depth_format(c.physical_device);
  const VkFormat order[] = {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT,
                            VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM};
  // The expected format is worked out separately: the first in the preference order that can be a
  // depth attachment with optimal tiling. The break matters, as a later match would otherwise
  // replace the preferred one.
  VkFormat expected = VK_FORMAT_UNDEFINED;
  for (VkFormat f : order) {
    VkFormatProperties fp{};
    vkGetPhysicalDeviceFormatProperties(c.physical_device, f, &fp);
    if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
      expected = f;
      break;
    }
  }
  EXPECT_EQ(depth, expected);
  // Guards against both sides agreeing only because neither found a format. Vulkan requires
  // D16_UNORM to work as a depth attachment, so there is one to find.
  EXPECT_NE(depth, VK_FORMAT_UNDEFINED);
  EXPECT_EQ(choose_depth_format(VK_NULL_HANDLE), VK_FORMAT_UNDEFINED);
}

TEST_F(VkResources, ImageCreateClearCopyDestroy) {
  Context& c = ctx();
  Image image;
  // A width of 0 is refused and leaves no handles behind, so the same object can be used for the
  // real creation below.
  EXPECT_FALSE(image.create(c, VK_FORMAT_R8G8B8A8_UNORM, 0, 4, VK_IMAGE_USAGE_SAMPLED_BIT,
                            VK_IMAGE_ASPECT_COLOR_BIT));
  EXPECT_EQ(image.image, VK_NULL_HANDLE);
  EXPECT_EQ(image.view, VK_NULL_HANDLE);

  const VkImageUsageFlags usage =
      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ASSERT_TRUE(image.create(c, VK_FORMAT_R8G8B8A8_UNORM, 8, 4, usage, VK_IMAGE_ASPECT_COLOR_BIT));
  EXPECT_EQ(image.device, c.device);
  EXPECT_NE(image.memory, VK_NULL_HANDLE);
  EXPECT_NE(image.view, VK_NULL_HANDLE);
  // Re-creating replaces the old objects (they are destroyed, not leaked).
  ASSERT_TRUE(image.create(c, VK_FORMAT_R8G8B8A8_UNORM, 4, 2, usage, VK_IMAGE_ASPECT_COLOR_BIT));

  Buffer out;
  ASSERT_TRUE(out.ensure(c, 4 * 2 * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true));
  std::string error;
  ASSERT_TRUE(submit_once(
      c,
      [&](VkCommandBuffer cmd) {
        // The old layout UNDEFINED lets the driver drop the previous contents, which is fine
        // because the clear overwrites the whole image. Nothing was written earlier, so there is
        // no source access to wait for.
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcAccessMask = 0;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image.image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                             0, nullptr, 0, nullptr, 1, &b);
        // Green stays 0 from the initialiser. Blue 0.2 becomes 0.2 * 255 = 51, or 0x33, in an
        // 8-bit channel.
        VkClearColorValue colour{};
        colour.float32[0] = 1.0f;
        colour.float32[2] = 0.2f;
        colour.float32[3] = 1.0f;
        vkCmdClearColorImage(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                             &b.subresourceRange);
        // The same barrier is reused with its image and range. It makes the clear's writes visible
        // to the copy and moves the image to the layout the copy names; without it the copy could
        // read texels not yet cleared.
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &b);
        // The row length and image height left at 0 mean tightly packed rows, so the 4 x 2 texels
        // land as eight consecutive words.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {4, 2, 1};
        vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.buffer, 1,
                               &region);
      },
      &error))
      << error;
  // The pixels are read straight after submit_once, so the copy must have finished by the time it
  // returns.
  const u32* px = static_cast<const u32*>(out.mapped);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i], 0xFF3300FFu) << i;  // R=FF, G=00, B=33, A=FF

  image.destroy();
  EXPECT_EQ(image.image, VK_NULL_HANDLE);
  EXPECT_EQ(image.memory, VK_NULL_HANDLE);
  EXPECT_EQ(image.view, VK_NULL_HANDLE);
  EXPECT_EQ(image.device, c.device);  // destroy keeps the device
  image.destroy();
}

TEST_F(VkResources, BufferEnsureOnlyGrows) {
  Context& c = ctx();
  Buffer b;
  // Size 0 succeeds without a buffer, and a write into nothing does nothing.
  EXPECT_TRUE(b.ensure(c, 0, VK_BUFFER_USAGE_TRANSFER_DST_BIT, false));
  EXPECT_EQ(b.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(b.capacity, 0u);
  const u32 word = 0x12345678;
  b.write(&word, sizeof word, 0);

  ASSERT_TRUE(b.ensure(c, 100, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true));
  EXPECT_EQ(b.capacity, 100u);
  ASSERT_NE(b.mapped, nullptr);
  // Offset 96 plus 4 bytes ends exactly at the capacity of 100, so a bounds check that is one too
  // strict would lose this write.
  b.write(&word, sizeof word, 96);
  const VkBuffer first = b.buffer;

  // A smaller or equal request keeps the buffer and its contents.
  ASSERT_TRUE(b.ensure(c, 100, VK_BUFFER_USAGE_TRANSFER_DST_BIT, false));
  ASSERT_TRUE(b.ensure(c, 50, VK_BUFFER_USAGE_TRANSFER_DST_BIT, false));
  EXPECT_EQ(b.buffer, first);
  EXPECT_EQ(b.capacity, 100u);
  u32 back = 0;
  std::memcpy(&back, static_cast<const u8*>(b.mapped) + 96, sizeof back);
  EXPECT_EQ(back, word);

  ASSERT_TRUE(b.ensure(c, 4096, VK_BUFFER_USAGE_TRANSFER_DST_BIT, false));
  EXPECT_EQ(b.capacity, 4096u);

  // The GPU sees the mapping: fill it on the device and read it on the host.
  std::string error;
  ASSERT_TRUE(submit_once(
      c, [&](VkCommandBuffer cmd) { vkCmdFillBuffer(cmd, b.buffer, 0, 4096, 0xA5A55A5Au); }, &error))
      << error;
  // The pointer is fetched again after the growth, since a mapping taken from the smaller buffer
  // may no longer be valid.
  const u32* words = static_cast<const u32*>(b.mapped);
  EXPECT_EQ(words[0], 0xA5A55A5Au);
  // 4096 bytes are 1024 words, so this is the last one and shows that the fill reached the end.
  EXPECT_EQ(words[1023], 0xA5A55A5Au);

  b.destroy();
  EXPECT_EQ(b.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(b.mapped, nullptr);
  EXPECT_EQ(b.capacity, 0u);
  b.write(&word, sizeof word, 0);  // unmapped: nothing
}

TEST(VkContext, SubmitOnceWithoutDeviceFails) {
  Context c;
  std::string error;
  // The flag shows whether the recording callback was called. Without a device there is no command
  // buffer to hand it, so the submit must fail first and give its reason through the error
  // argument.
  bool ran = false;
  EXPECT_FALSE(submit_once(c, [&](VkCommandBuffer) { ran = true; }, &error));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vexil::render::vk
