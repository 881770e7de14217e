// Shader modules, layouts and graphics pipelines as every renderer piece builds them:
// two stages (vertex, fragment) named "main", one viewport and scissor set
// at draw time, filled polygons, one sample, one colour attachment.
#pragma once

#include <vulkan/vulkan.h>

#include <span>

#include "sh4/types.h"

namespace vexil::render::vk {

// What differs between the renderer's pipelines; the rest is fixed above.
struct PipelineDesc {
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule fragment = VK_NULL_HANDLE;
  // Empty: no vertex input (the shader makes its own positions).
  std::span<const VkVertexInputBindingDescription> bindings;
  std::span<const VkVertexInputAttributeDescription> attributes;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkCullModeFlags cull = VK_CULL_MODE_NONE;  // counter-clockwise is the front
  // Clamps each fragment's depth to the viewport's range instead of clipping
  // primitives against it (needs the device's depthClamp feature).
  bool depth_clamp = false;
  bool depth_test = false;
  bool depth_write = false;
  VkCompareOp depth_compare = VK_COMPARE_OP_NEVER;
  // With blending, colour and alpha both use source * src_factor +
  // destination * dst_factor. All four channels are written either way.
  bool blend = false;
  VkBlendFactor src_factor = VK_BLEND_FACTOR_ZERO;
  VkBlendFactor dst_factor = VK_BLEND_FACTOR_ZERO;
  // Specialisation constants of each stage, or null.
  const VkSpecializationInfo* vertex_constants = nullptr;
  const VkSpecializationInfo* fragment_constants = nullptr;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;  // subpass 0
};

// VK_NULL_HANDLE on failure.
VkPipeline create_graphics_pipeline(VkDevice device, const PipelineDesc& desc);
VkShaderModule create_shader_module(VkDevice device, std::span<const u32> spirv);
// A set layout of one descriptor at binding 0.
VkDescriptorSetLayout create_set_layout(VkDevice device, VkDescriptorType type,
                                        VkShaderStageFlags stages);
// A pipeline layout of `sets` and one push-constant range.
VkPipelineLayout create_pipeline_layout(VkDevice device,
                                        std::span<const VkDescriptorSetLayout> sets,
                                        const VkPushConstantRange& push);

}  // namespace vexil::render::vk
