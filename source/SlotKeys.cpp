#include "SlotKeys.h"

SlotKeys::SlotKeys(VocoderProcessor& p)
    : processor(p)
{
    for (auto* key : { &aKey, &bKey })
    {
        // The key of the slot in force is lit by refresh(), never by the click itself.
        key->setClickingTogglesState(false);
        key->setColour(juce::ToggleButton::tickColourId, ui::colours::lamp);
        key->onContextMenu = [this] { showCopyMenu(); };
        addAndMakeVisible(key);
    }
    aKey.onClick = [this] { clicked(SettingsSlots::a); };
    bKey.onClick = [this] { clicked(SettingsSlots::b); };
    aKey.setTitle("Settings A");
    bKey.setTitle("Settings B");
    aKey.setTooltip("Settings slot A. Right-click to copy between A and B.");
    bKey.setTooltip("Settings slot B. Right-click to copy between A and B.");
    refresh();
}

void SlotKeys::resized()
{
    auto r = getLocalBounds();
    aKey.setBounds(r.removeFromLeft((r.getWidth() - 4) / 2));
    bKey.setBounds(r.withTrimmedLeft(4));
}

void SlotKeys::refresh()
{
    const int inForce = processor.slots.inForce;
    aKey.setToggleState(inForce == SettingsSlots::a, juce::dontSendNotification);
    bKey.setToggleState(inForce == SettingsSlots::b, juce::dontSendNotification);
}

void SlotKeys::clicked(int slot)
{
    if (slot == processor.slots.inForce)
        showCopyMenu();
    else
        processor.switchToSlot(slot);
    refresh();
}

juce::PopupMenu SlotKeys::copyMenu()
{
    juce::PopupMenu menu;
    const juce::String arrow = juce::String::fromUTF8(" \xe2\x86\x92 ");
    // The items run once the menu has closed, when the keys may be gone.
    const auto copy = [safe = juce::Component::SafePointer<SlotKeys>(this)](int from, int to)
    {
        return [safe, from, to]
        {
            if (safe == nullptr)
                return;
            safe->processor.copySlot(from, to);
            safe->refresh();
        };
    };
    menu.addItem("Copy A" + arrow + "B", copy(SettingsSlots::a, SettingsSlots::b));
    menu.addItem("Copy B" + arrow + "A", copy(SettingsSlots::b, SettingsSlots::a));
    return menu;
}

void SlotKeys::showCopyMenu()
{
    copyMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this));
}
