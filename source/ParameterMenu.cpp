/*
 * Builds a parameter's context menu and runs the small field in which a value for it is typed. The
 * reset item and a typed value that reads both end in VocoderProcessor::setValueAsUserEdit. In the
 * entry, key presses, focus loss and outside clicks are deferred through ui::later, and whatever
 * closes it goes through close(), which the closing flag lets run once. A 30 ms timer holds the
 * focus just after opening and takes an expired refusal down.
 */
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
            // Walks the top level only; a submenu comes along inside its item. The items are
            // copied, since hostMenu ends with this block.
            for (juce::PopupMenu::MenuItemIterator it(items); it.next();)
                menu.addItem(it.getItem());
            if (menu.getNumItems() > 0)
                menu.addSeparator();
        }

    // The item holds a bare pointer, so the parameter must outlive the menu.
    menu.addItem(kResetText, [p = &parameter] { resetToDefault(*p); });
    if (typeValue != nullptr)
        menu.addItem(kTypeText, std::move(typeValue));
    return menu;
}

void resetToDefault(juce::RangedAudioParameter& parameter)
{
    // The default is stored normalised, 0 to 1, and is converted because the edit takes a plain
    // value, as in confirm().
    VocoderProcessor::setValueAsUserEdit(parameter, parameter.convertFrom0to1(parameter.getDefaultValue()));
}

//==============================================================================
namespace
{
constexpr int kTickMs = 30;
/** The window's focus coming back as the menu closes goes to the control the right-click focused;
    for this long after opening, the entry takes it back. */
constexpr juce::uint32 kSettleMs = 500;
} // namespace

ValueEntry::ValueEntry(juce::RangedAudioParameter& p, juce::Component& c)
    : parameter(p)
    , control(&c)
{
    refusalLabel.setFont(ui::uiFont(12.5f, false));
    refusalLabel.setColour(juce::Label::textColourId, ui::colours::compare);
    refusalLabel.setJustificationType(juce::Justification::topLeft);
    refusalLabel.setMinimumHorizontalScale(1.0f);
    refusalLabel.setInterceptsMouseClicks(false, false);
    addChildComponent(refusalLabel);

    field.setText(parameter.getCurrentValueAsText(), false);
    field.setFont(ui::uiFont(15.0f, false));
    field.setIndents(8, 6);
    field.setSelectAllWhenFocused(true);
    field.setTitle(parameter.getName(64));
    // Later: closing deletes the field, which must not happen inside its own callback.
    field.onReturnKey = [this] { ui::later(this, [](auto& e) { static_cast<ValueEntry&>(e).confirm(); }); };
    field.onEscapeKey = [this] { ui::later(this, [](auto& e) { static_cast<ValueEntry&>(e).cancel(); }); };
    // Judged only once the deferred call runs, by where the focus is then. If the control has it
    // 200 ms after opening, the entry stays and the timer takes the focus back; at 600 ms the same
    // move closes it.
    field.onFocusLost = [this]
    {
        ui::later(this,
                  [](auto& e)
                  {
                      auto& entry = static_cast<ValueEntry&>(e);
                      const auto* focused = juce::Component::getCurrentlyFocusedComponent();
                      const bool settling = juce::Time::getMillisecondCounter() - entry.openedMs < kSettleMs;
                      if (!entry.field.hasKeyboardFocus(false) && !(settling && focused == entry.control))
                          entry.close(false);
                  });
    };
    addAndMakeVisible(field);
    setSize(kWidth, kHeight);
    // Presses on other components don't reach this one, so they are heard through the desktop; the
    // destructor must unregister the member before it goes.
    juce::Desktop::getInstance().addGlobalMouseListener(&outsideClicks);
    startTimer(kTickMs);
}

ValueEntry::~ValueEntry()
{
    juce::Desktop::getInstance().removeGlobalMouseListener(&outsideClicks);
}

void ValueEntry::paint(juce::Graphics& g)
{
    ui::paintDialogPanel(g, getLocalBounds().toFloat());
    // Engraved like the face's captions, which the look's label font is not.
    g.setColour(ui::colours::dim);
    g.setFont(ui::engraved(11.5f, true, 0.12f));
    g.drawText(parameter.getName(64).toUpperCase(), captionArea(), juce::Justification::centredLeft, false);
}

void ValueEntry::resized()
{
    auto r = getLocalBounds().reduced(14, 10);
    r.removeFromTop(24);
    // At height 80 the margins leave 60, which 24 + 30 + 6 use up, so the refusal label gets
    // nothing; the taller entry gives it exactly kRefusalHeight.
    field.setBounds(r.removeFromTop(30));
    r.removeFromTop(6);
    refusalLabel.setBounds(r);
}

juce::Rectangle<int> ValueEntry::captionArea() const
{
    return getLocalBounds().reduced(14, 10).removeFromTop(22).withTrimmedLeft(8);
}

void ValueEntry::placeAt(juce::Component& parent)
{
    const auto at = control != nullptr ? parent.getLocalArea(control, control->getLocalBounds())
                                       : parent.getLocalBounds();
    auto bounds = getLocalBounds().withCentre({ at.getCentreX(), 0 }).withY(at.getBottom() + 4);
    // With the control at y 300 to 360 in a parent 420 high, an 80 high entry would span 364 to
    // 444, so it moves up to 216.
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
        showRefusal(reading.problem);
        return;
    }
    // Closing deletes this entry: what the edit needs is taken first.
    auto& target = parameter;
    const float value = *reading.value;
    close(true);
    VocoderProcessor::setValueAsUserEdit(target, value);
}

void ValueEntry::cancel()
{
    close(true);
}

void ValueEntry::showRefusal(const juce::String& problem)
{
    // The caption already names the parameter.
    const auto prefix = parameter.getParameterID() + ": ";
    refusalLabel.setText(problem.startsWith(prefix) ? problem.substring(prefix.length()) : problem,
                         juce::dontSendNotification);
    refusalLabel.setVisible(true);
    refusalUntilMs = juce::Time::getMillisecondCounter() + (juce::uint32) kRefusalMs;
    // A second refusal while one is showing only changes the text and restarts its time; the size
    // is already right.
    if (getHeight() != kHeight + kRefusalHeight)
    {
        setSize(kWidth, kHeight + kRefusalHeight);
        if (auto* parent = getParentComponent())
            placeAt(*parent);
    }
    field.selectAll();
}

void ValueEntry::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    if (now - openedMs < kSettleMs && control != nullptr && control->hasKeyboardFocus(false))
        field.grabKeyboardFocus();
    // The signed difference survives the millisecond counter's wrap: with an end time of 5 and now
    // at 4294967290 it is -11, so the refusal stays.
    if (refusalLabel.isVisible() && (int) (now - refusalUntilMs) >= 0)
    {
        refusalLabel.setText({}, juce::dontSendNotification);
        refusalLabel.setVisible(false);
        setSize(kWidth, kHeight);
        if (auto* parent = getParentComponent())
            placeAt(*parent);
    }
}

void ValueEntry::close(bool focusToControl)
{
    if (closing)
        return;
    // Set before the focus moves and onClose runs, so that a close or confirm arriving meanwhile
    // returns at once.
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
    // The focus is not handed to the control here, so it stays with whatever was clicked.
    if (hit != &entry && !entry.isParentOf(hit))
        ui::later(&entry, [](auto& c) { static_cast<ValueEntry&>(c).close(false); });
}
} // namespace parametermenu
