#version 450
#include "present_common.glsl"

layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

// The presenter makes a pipeline per box size and gamma step, so a software
// rasteriser runs only the one path; 0 reads the box size from the push
// constants instead.
layout(constant_id = 0) const int kBoxX = 0;
layout(constant_id = 1) const int kBoxY = 0;
layout(constant_id = 2) const bool kGammaStep = true;  // false: the gamma is 1

void main() {
  if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0) discard;
  // A box of up to 4x4 samples when the picture is reduced, so the source
  // needs no mip levels; ratios up to 1.05 take one sample.
  ivec2 n = clamp(ivec2(ceil(pc.texel_ratio - 0.05)), ivec2(1), ivec2(4));
  if (kBoxX != 0) n = ivec2(kBoxX, kBoxY);
  vec3 c;
  if (n.x == 1 && n.y == 1) {
    c = texture(source, uv).rgb;
  } else {
    vec2 start = uv - vec2(n - 1) * 0.5 * pc.inv_source;
    vec3 sum = vec3(0.0);
    for (int j = 0; j < n.y; ++j)
      for (int i = 0; i < n.x; ++i) sum += texture(source, start + vec2(i, j) * pc.inv_source).rgb;
    c = sum / float(n.x * n.y);
  }
  colour = vec4(kGammaStep ? apply_gamma(c) : c, 1.0);
}
