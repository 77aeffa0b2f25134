#pragma once

#include "Canvas.h"

namespace artgen
{

// Each painter makes one of the editor's images at its final pixel size.

[[nodiscard]] Canvas paintRackPlate();    // 256 x 2000, opaque light brushed aluminium, tiles both ways
[[nodiscard]] Canvas paintPowder();       // 1024 x 1024, opaque charcoal powder coat, tiles both ways
[[nodiscard]] Canvas paintWood();         // 96 x 1600, opaque walnut side cheek, tiles both ways
[[nodiscard]] Canvas paintRackKnob();     // 320 x 320, dark machined cap on a skirt, cap radius 100 px
[[nodiscard]] Canvas paintKnob3d();       // 400 x 400, large satin aluminium knob
[[nodiscard]] Canvas paintRecess();       // 320 x 320, round well a knob sits in
[[nodiscard]] Canvas paintKey(bool down); // 200 x 64, key body for a 22 px nine-slice inset
[[nodiscard]] Canvas paintLampOff();      // 48 x 48, dark glass lamp in a bezel, glass radius 0.234 x size
[[nodiscard]] Canvas paintLampGlow();     // 48 x 48, white soft disc, used as an alpha mask
[[nodiscard]] Canvas paintScrew();        // 56 x 56, cross-head screw
[[nodiscard]] Canvas paintBezel();        // 240 x 180, screen bezel with a transparent window
[[nodiscard]] Canvas paintGlass();        // 512 x 320, faint glass reflection overlay
[[nodiscard]] Canvas paintMeterGlow();    // 512 x 320, white elliptical glow

} // namespace artgen
