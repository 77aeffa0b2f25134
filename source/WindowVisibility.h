#pragma once

// Whether the native window a component sits in can be seen at all, for the parts of the editor that
// only draw: a window unmapped by the window manager, a host or a tool draws nothing on screen.

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{

/** False while the peer's native window, or a window it is embedded in, is unmapped; true where the
    platform cannot tell. Asks the window system, so it costs a round trip to it. */
[[nodiscard]] bool isWindowViewable(juce::ComponentPeer& peer);

/** Gives every display that reports no refresh rate (Xvfb's modes carry no dot clock) this one.
    JUCE's Linux window flushes its repaints on a timer at its display's rate and takes 100 Hz where
    it finds none, which wakes the process 100 times a second even with nothing to paint. A window
    made after this call flushes at the rate given; true if any display took it. */
bool giveUnknownRefreshRates(double hz);

} // namespace ui
