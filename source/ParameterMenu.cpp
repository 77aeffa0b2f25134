#include "ParameterMenu.h"

#include "PluginProcessor.h"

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
} // namespace parametermenu
