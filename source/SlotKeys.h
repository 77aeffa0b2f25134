#pragma once

// The A and B keys of the header: a click on the other slot's key puts it in force, a right-click on
// either (or a click on the slot already in force) opens the copy menu. The slots themselves are the
// processor's (SettingsSlots). Message thread only.

#include "PluginProcessor.h"
#include "UiKit.h"

/** One slot's key: the face's key art with its letter, lit in the lamp's colour while its slot is in
    force. No lamp: the letter alone fits the narrow key. */
class SlotKey : public ui::Key
{
public:
    using ui::Key::Key;

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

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

    SlotKey aKey{ "A" };
    SlotKey bKey{ "B" };

private:
    void clicked(int slot);

    VocoderProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SlotKeys)
};
