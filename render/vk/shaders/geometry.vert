#version 450
#include "geometry_common.glsl"

layout(location = 0) in vec3 in_position;  // guest x, y; z = 1/w
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_base;
layout(location = 3) in vec4 in_offset;

// With depth clamp and a floating-point depth buffer the rasteriser
// interpolates the depth: q itself (linear in screen space, since clip-space
// w is 1), scaled so that it reaches 1.0 at the same q as the fragment
// stage's logarithmic depth and clamped to 0..1 per fragment. Nearer stays
// larger, so the guest's compare modes keep their meaning against a depth
// cleared to 0. Without it the fragment stage writes the depth.
layout(constant_id = 0) const bool kRasterDepth = false;
const float kDepthPerQ = 100000.0 / 17179869183.0;  // 1 at q = (2^34 - 1) / 100000

// Everything is premultiplied by q = 1/w and divided again per fragment:
// clip-space w stays 1, so this is what makes the result perspective-correct.
layout(location = 0) out vec4 v_base;
layout(location = 1) out vec4 v_offset;
layout(location = 2) out vec3 v_uvq;
layout(location = 3) out vec2 v_xy;

void main() {
  float q = in_position.z;
  v_base = in_base * q;
  v_offset = in_offset * q;
  v_uvq = vec3(in_uv * q, q);
  v_xy = in_position.xy;
  gl_Position = vec4(in_position.xy * pc.scale + pc.offset, kRasterDepth ? q * kDepthPerQ : 0.0, 1.0);
}
