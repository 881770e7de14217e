#version 450
#include "geometry_common.glsl"

layout(location = 0) in vec3 in_position;  // guest x, y; z = 1/w
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_base;
layout(location = 3) in vec4 in_offset;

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
  // The rasterised depth is replaced by the fragment stage.
  gl_Position = vec4(in_position.xy * pc.scale + pc.offset, 0.0, 1.0);
}
