#pragma once

// Whether the native window a component sits in can be seen at all, for the parts of the editor that
// only draw: a window unmapped by the window manager, a host or a tool draws nothing on screen.

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{

/** False while the peer's native window, or a window it is embedded in, is unmapped; true where the
    platform cannot tell. Asks the window system, so it costs a round trip to it. */
[[nodiscard]] bool isWindowViewable(juce::ComponentPeer& peer);

} // namespace ui
