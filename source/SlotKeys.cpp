/*
 * Draws the two slot keys and turns clicks on them into slot changes. The slot in force is read
 * from processor.slots whenever refresh() runs; the keys keep nothing of it but their lit state. A
 * click goes through clicked(), which either switches the slot or opens the copy menu and then
 * refreshes. Menu items act later, so they refresh the keys themselves.
 */
#include "SlotKeys.h"

#include "VeskaArt.h"

// The layers go from back to front: body, hover wash, lit strip, focus ring, lettering. The letter
// comes last so that nothing dims it.
void SlotKey::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    const auto r = getLocalBounds().toFloat().reduced(1.0f);
    const auto body =
        on || down ? juce::ImageCache::getFromMemory(VeskaArt::button_down_png, VeskaArt::button_down_pngSize)
                   : juce::ImageCache::getFromMemory(VeskaArt::button_up_png, VeskaArt::button_up_pngSize);
    art::nine(g, body, r.expanded(1.5f), 22);

    const auto lit = ui::colours::lamp;
    if (highlighted && !on)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 10));
        g.fillRoundedRectangle(r.reduced(1.5f), 5.0f);
    }
    if (on)
    {
        // The lit strip of a selected key in the face's rows of keys.
        g.setColour(lit.withAlpha((juce::uint8) 102));
        g.fillRoundedRectangle(r.getX() + 0.25f * r.getWidth() - 1.5f, r.getY() + 2.5f,
                               0.5f * r.getWidth() + 3.0f, 5.0f, 1.5f);
        g.setColour(lit);
        g.fillRoundedRectangle(r.getX() + 0.25f * r.getWidth(), r.getY() + 4.0f, 0.5f * r.getWidth(), 2.0f,
                               1.0f);
    }
    if (hasKeyboardFocus(false))
        ui::paintFocusRing(g, getLocalBounds().toFloat(), 5.0f);

    // Trimming 3 px instead of 1.5 px lowers the centre of the text by 0.75 px, so the letter
    // sinks with the lit key.
    const auto textArea = r.withTrimmedTop(on ? 3.0f : 1.5f);
    g.setFont(ui::engraved(12.0f, true, 0.1f));
    g.setColour(juce::Colours::black.withAlpha((juce::uint8) 140));
    g.drawText(getButtonText(), textArea.translated(0.0f, 1.0f), juce::Justification::centred, false);
    g.setColour(on ? lit : ui::colours::dim);
    g.drawText(getButtonText(), textArea, juce::Justification::centred, false);
}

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
    // The keys share the width with a 4 px gap: at 64 px each gets 30, and at 65 px the spare
    // pixel goes to B.
    aKey.setBounds(r.removeFromLeft((r.getWidth() - 4) / 2));
    bKey.setBounds(r.withTrimmedLeft(4));
}

void SlotKeys::refresh()
{
    const int inForce = processor.slots.inForce;
    // No notification is sent, so a refresh from a timer changes only the light and tells no
    // listener of a click.
    aKey.setToggleState(inForce == SettingsSlots::a, juce::dontSendNotification);
    bKey.setToggleState(inForce == SettingsSlots::b, juce::dontSendNotification);
}

void SlotKeys::clicked(int slot)
{
    if (slot == processor.slots.inForce)
        showCopyMenu();
    else
        processor.switchToSlot(slot);
    // The lights are read back from the processor, so they are right whichever branch ran.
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
    // This returns at once, so the refresh() in clicked() runs while the menu is still open.
    copyMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this));
}
