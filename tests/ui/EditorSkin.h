#pragma once

#include "UiKit.h"
#include "VeskaArt.h"

namespace uitest
{

/** Installs the theme the editor installs (light rack plate) and puts the old record back afterwards. */
class EditorSkin
{
public:
    EditorSkin()
        : saved(ui::skinStore())
    {
        auto& skin = ui::skinStore();
        skin.rack = true;
        skin.light = true;
        skin.ink = juce::Colour(0xFF111214);
        skin.inkDim = juce::Colour(0xFF2F3236);
        skin.titleInk = juce::Colour(0xFFB0306A);
        skin.accent = juce::Colour(0xFFFF6AB0);
        skin.pointer = juce::Colour(0xFFF2EBDC);
        skin.plateImage = {};
        skin.handleStyle = 1;
        skin.badge = true;
        skin.badgeColour = juce::Colour(0xFFFF3B2A);
    }

    ~EditorSkin() { ui::skinStore() = saved; }

    EditorSkin(const EditorSkin&) = delete;
    EditorSkin& operator=(const EditorSkin&) = delete;

private:
    ui::RackSkin saved;
};

/** The embedded images as the kit's painters fetch them. */
inline juce::Image buttonUpImage()
{
    return juce::ImageCache::getFromMemory(VeskaArt::button_up_png, VeskaArt::button_up_pngSize);
}

inline juce::Image buttonDownImage()
{
    return juce::ImageCache::getFromMemory(VeskaArt::button_down_png, VeskaArt::button_down_pngSize);
}

} // namespace uitest
