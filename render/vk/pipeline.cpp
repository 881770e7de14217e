/*
 * Turns short descriptions into Vulkan objects, keeping no state between calls. Shader modules and
 * set layouts come first, a pipeline layout joins the set layouts with a push-constant range, and
 * create_graphics_pipeline combines modules, layout and render pass with the fixed state. The
 * caller owns each returned handle and has to destroy it; a failed call returns VK_NULL_HANDLE and
 * leaves nothing to free.
 */
#include "render/vk/pipeline.h"

namespace vexil::render::vk {

// The state structures are locals tied together by pointers in info, so they must all stay in
// scope until vkCreateGraphicsPipelines returns. The arrays and specialisation data behind desc
// are likewise read during the call and may go afterwards.
VkPipeline create_graphics_pipeline(VkDevice device, const PipelineDesc& desc) {
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = desc.vertex;
  stages[0].pName = "main";
  stages[0].pSpecializationInfo = desc.vertex_constants;
  // Copies the structure type and the entry name. Stage, module and constants must then each be
  // overwritten, or the fragment stage would keep the vertex stage's.
  stages[1] = stages[0];
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = desc.fragment;
  stages[1].pSpecializationInfo = desc.fragment_constants;

  VkPipelineVertexInputStateCreateInfo vertex_input{};
  vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertex_input.vertexBindingDescriptionCount = static_cast<u32>(desc.bindings.size());
  vertex_input.pVertexBindingDescriptions = desc.bindings.empty() ? nullptr : desc.bindings.data();
  vertex_input.vertexAttributeDescriptionCount = static_cast<u32>(desc.attributes.size());
  vertex_input.pVertexAttributeDescriptions =
      desc.attributes.empty() ? nullptr : desc.attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = desc.topology;

  // Just the counts: the rectangles are left null because both are dynamic state, listed below. A
  // command buffer must set them before it draws with such a pipeline.
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;

  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.depthClampEnable = desc.depth_clamp ? VK_TRUE : VK_FALSE;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = desc.cull;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  // Vulkan demands exactly 1 here, even for filled polygons, unless the device's wide-line feature
  // is enabled.
  raster.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  VkPipelineDepthStencilStateCreateInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  // Vulkan writes no depth while the test is off, whatever depth_write says. Writing without
  // rejecting anything takes depth_test with an ALWAYS comparison.
  depth.depthTestEnable = desc.depth_test ? VK_TRUE : VK_FALSE;
  depth.depthWriteEnable = desc.depth_write ? VK_TRUE : VK_FALSE;
  depth.depthCompareOp = desc.depth_compare;

  VkPipelineColorBlendAttachmentState attachment{};
  // Needed without blending too: the zeroed mask would discard all four channels.
  attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                              VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  // Alpha goes through the same factors as colour. With SRC_ALPHA and ONE_MINUS_SRC_ALPHA, a
  // source alpha of 0.5 over a destination alpha of 1 leaves 0.5 * 0.5 + 1 * 0.5 = 0.75.
  if (desc.blend) {
    attachment.blendEnable = VK_TRUE;
    attachment.srcColorBlendFactor = desc.src_factor;
    attachment.dstColorBlendFactor = desc.dst_factor;
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    attachment.srcAlphaBlendFactor = desc.src_factor;
    attachment.dstAlphaBlendFactor = desc.dst_factor;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;

  // Keeps the window or target size out of the pipeline, so a resize needs no new one.
  const VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = desc.layout;
  info.renderPass = desc.render_pass;
  // The pipeline can be used in other render passes too, provided they are compatible with this
  // one.
  info.subpass = 0;

  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) !=
      VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return pipeline;
}

VkShaderModule create_shader_module(VkDevice device, std::span<const u32> spirv) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan wants bytes while the span counts words: 100 words give 400. Counting in u32 also meets
  // the rule that the size be a multiple of four.
  info.codeSize = spirv.size_bytes();
  info.pCode = spirv.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
  return module;
}

VkDescriptorSetLayout create_set_layout(VkDevice device, VkDescriptorType type,
                                        VkShaderStageFlags stages) {
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = type;
  binding.descriptorCount = 1;
  // A stage left out of this mask may not read the descriptor, even if its shader declares it.
  binding.stageFlags = stages;
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = 1;
  info.pBindings = &binding;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return layout;
}

// The position in sets is the set number the shaders use: the first layout is set 0, the next set
// 1. The push range must cover every stage that reads it, and vkCmdPushConstants has to name those
// same stages.
VkPipelineLayout create_pipeline_layout(VkDevice device,
                                        std::span<const VkDescriptorSetLayout> sets,
                                        const VkPushConstantRange& push) {
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = static_cast<u32>(sets.size());
  info.pSetLayouts = sets.data();
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &push;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (vkCreatePipelineLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return layout;
}

}  // namespace vexil::render::vk
