// JUCE keeps its X11 declarations out of its public header unless asked; it ignores UnmapNotify, so
// nothing in its own API says that a window was unmapped without being minimised.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowVisibility.h"

namespace ui
{

bool isWindowViewable(juce::ComponentPeer& peer)
{
#if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    const auto window = (::Window) peer.getNativeHandle();
    if (display == nullptr || window == 0)
        return true;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes(display, window, &attributes) == 0)
        return true;
    // IsUnviewable: mapped itself, but inside a window that is not (a host's hidden plug-in frame).
    return attributes.map_state == IsViewable;
#else
    juce::ignoreUnused(peer);
    return true;
#endif
}

} // namespace ui
