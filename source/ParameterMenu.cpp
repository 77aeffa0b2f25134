#include "ParameterMenu.h"

#include "Parameters.h"
#include "PluginProcessor.h"
#include "UiKit.h"

namespace parametermenu
{
juce::PopupMenu menuFor(juce::RangedAudioParameter& parameter,
                        const juce::AudioProcessorEditorHostContext* host, std::function<void()> typeValue)
{
    juce::PopupMenu menu;
    if (host != nullptr)
        if (const auto hostMenu = host->getContextMenuForParameter(&parameter))
        {
            // The host's items carry their own actions, which hold what they need of the host.
            const auto items = hostMenu->getEquivalentPopupMenu();
            for (juce::PopupMenu::MenuItemIterator it(items); it.next();)
                menu.addItem(it.getItem());
            if (menu.getNumItems() > 0)
                menu.addSeparator();
        }

    menu.addItem(kResetText, [p = &parameter] { resetToDefault(*p); });
    if (typeValue != nullptr)
        menu.addItem(kTypeText, std::move(typeValue));
    return menu;
}

void resetToDefault(juce::RangedAudioParameter& parameter)
{
    VocoderProcessor::setValueAsUserEdit(parameter, parameter.convertFrom0to1(parameter.getDefaultValue()));
}

//==============================================================================
ValueEntry::ValueEntry(juce::RangedAudioParameter& p, juce::Component& c)
    : parameter(p)
    , control(&c)
{
    messageLabel.setJustificationType(juce::Justification::centredLeft);
    messageLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(messageLabel);
    showCaption();

    field.setText(parameter.getCurrentValueAsText(), false);
    field.setSelectAllWhenFocused(true);
    field.setTitle(parameter.getName(64));
    // Later: closing deletes the field, which must not happen inside its own callback.
    field.onReturnKey = [this] { ui::later(this, [](auto& e) { static_cast<ValueEntry&>(e).confirm(); }); };
    field.onEscapeKey = [this] { ui::later(this, [](auto& e) { static_cast<ValueEntry&>(e).cancel(); }); };
    field.onTextChange = [this]
    {
        if (refusing)
            showCaption();
    };
    field.onFocusLost = [this]
    {
        ui::later(this,
                  [](auto& e)
                  {
                      auto& entry = static_cast<ValueEntry&>(e);
                      if (!entry.field.hasKeyboardFocus(false))
                          entry.close(false);
                  });
    };
    addAndMakeVisible(field);
    setSize(kWidth, kHeight);
    juce::Desktop::getInstance().addGlobalMouseListener(&outsideClicks);
}

ValueEntry::~ValueEntry()
{
    juce::Desktop::getInstance().removeGlobalMouseListener(&outsideClicks);
}

void ValueEntry::paint(juce::Graphics& g)
{
    ui::paintDialogPanel(g, getLocalBounds().toFloat());
}

void ValueEntry::resized()
{
    auto r = getLocalBounds().reduced(14, 10);
    messageLabel.setBounds(r.removeFromTop(24));
    r.removeFromTop(4);
    field.setBounds(r.removeFromTop(28));
}

void ValueEntry::placeAt(juce::Component& parent)
{
    const auto at = control != nullptr ? parent.getLocalArea(control, control->getLocalBounds())
                                       : parent.getLocalBounds();
    auto bounds = getLocalBounds().withCentre({ at.getCentreX(), 0 }).withY(at.getBottom() + 4);
    if (bounds.getBottom() > parent.getHeight())
        bounds.setY(at.getY() - getHeight() - 4);
    setBounds(bounds.constrainedWithin(parent.getLocalBounds()));
}

void ValueEntry::confirm()
{
    if (closing)
        return;
    const auto reading = readPlainValue(parameter, field.getText());
    if (!reading.value)
    {
        refusing = true;
        messageLabel.setText(reading.problem, juce::dontSendNotification);
        messageLabel.setColour(juce::Label::textColourId, ui::colours::compare);
        field.selectAll();
        startTimer(kRefusalMs);
        return;
    }
    // The entry closes first: the edit's listeners may repaint or move the control.
    auto& target = parameter;
    const float value = *reading.value;
    close(true);
    VocoderProcessor::setValueAsUserEdit(target, value);
}

void ValueEntry::cancel()
{
    close(true);
}

void ValueEntry::timerCallback()
{
    stopTimer();
    showCaption();
}

void ValueEntry::showCaption()
{
    refusing = false;
    messageLabel.setText(parameter.getName(64), juce::dontSendNotification);
    messageLabel.setColour(juce::Label::textColourId, ui::colours::dim);
}

void ValueEntry::close(bool focusToControl)
{
    if (closing)
        return;
    closing = true;
    stopTimer();
    if (focusToControl && control != nullptr && control->isShowing())
        control->grabKeyboardFocus();
    // Deletes this entry: nothing of it is touched after.
    if (onClose)
        onClose();
}

void ValueEntry::OutsideClicks::mouseDown(const juce::MouseEvent& e)
{
    auto* hit = e.originalComponent;
    if (hit != &entry && !entry.isParentOf(hit))
        ui::later(&entry, [](auto& c) { static_cast<ValueEntry&>(c).close(false); });
}
} // namespace parametermenu
