// HUD re-anchoring: the title's 2D overlay is laid out for a 4:3, 640-pixel
// screen. With a wider picture its flat elements are narrowed or widened about
// an anchor picked by the third of the screen they sit in (left edge, centre,
// right edge), and with a wider field of view the contents of HUD panels are
// scaled back up about the panel's centre and kept in front of it.
#pragma once

#include "render/scene.h"
#include "sh4/types.h"

namespace vexil::render {

// Repairs the HUD of a decoded scene in place. xs: horizontal scale of flat
// elements (1 = unchanged); width: guest picture width (640); hs: HUD scale of
// the field-of-view change (1 = none). Returns the number of adjustments.
u64 adjust_hud(Scene& scene, float xs, float width, float hs);

// x = (x - anchor) x xs + anchor for every vertex of the strip in range, and
// the same for the clip rectangle's x in clip modes 2 and 3; count + 1.
void scale_strip_x(Scene& scene, Strip& strip, float anchor, float xs, u64& count);

}  // namespace vexil::render
