#version 450
// The least a frame can cost: every pixel is one texture sample, passed through.
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() { colour = texture(tex, uv); }
