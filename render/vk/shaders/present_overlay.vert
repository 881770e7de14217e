#version 450
#include "present_common.glsl"

layout(location = 0) in vec2 position;  // source pixels
layout(location = 1) in vec4 in_colour;
layout(location = 0) out vec4 colour;

void main() {
  gl_Position = vec4((position * pc.inv_source * 2.0 - 1.0) * pc.scale + pc.offset, 0.0, 1.0);
  colour = in_colour;
}
