#pragma once

// The A and B keys of the header: a click on the other slot's key puts it in force, a right-click on
// either (or a click on the slot already in force) opens the copy menu. The slots themselves are the
// processor's (SettingsSlots). Message thread only.

#include "PluginProcessor.h"
#include "UiKit.h"

class SlotKeys : public juce::Component
{
public:
    explicit SlotKeys(VocoderProcessor& processor);

    void resized() override;

    /** Lights the key of the slot in force; the editor's timer calls this, as undo or a restored state
        may have changed it. */
    void refresh();

    /** "Copy A → B" and "Copy B → A". */
    [[nodiscard]] juce::PopupMenu copyMenu();
    void showCopyMenu();

    ui::Key aKey{ "A" };
    ui::Key bKey{ "B" };

private:
    void clicked(int slot);

    VocoderProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SlotKeys)
};
