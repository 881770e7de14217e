#version 450
#include "present_common.glsl"

layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 out_colour;

void main() {
  out_colour = vec4(apply_gamma(colour.rgb), colour.a);
}
