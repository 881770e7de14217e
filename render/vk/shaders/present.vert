#version 450
#include "present_common.glsl"

layout(location = 0) out vec2 uv;

void main() {
  // One triangle, (0,0) (2,0) (0,2) in uv: it covers the fitted rectangle,
  // where uv runs from 0 to 1.
  uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4((uv * 2.0 - 1.0) * pc.scale + pc.offset, 0.0, 1.0);
}
