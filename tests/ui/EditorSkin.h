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
        ui::installRackPlateTheme(ui::skinStore());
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
