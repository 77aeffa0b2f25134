// The Standalone application: one window playing the plug-in through the audio devices, its settings
// in ~/.config/VESKA Vocoder.settings (where JUCE's own Standalone kept them).

#include "standalone/StandaloneWindow.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

namespace
{
class VeskaStandaloneApp : public juce::JUCEApplication
{
public:
    // The storage options must be set before initialise asks for the user settings. The virtual
    // getApplicationName resolves to this class's own version even during construction.
    VeskaStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        // The window takes ownership of the processor but only borrows the property set, which
        // belongs to `properties`; that member is declared before `window`, so it outlives it.
        window = std::make_unique<standalone::StandaloneWindow>(
            juce::createPluginFilterOfType(juce::AudioProcessor::wrapperType_Standalone),
            properties.getUserSettings());
        window->setVisible(true);
    }

    void shutdown() override
    {
        // The window goes first: its destructor still writes its position and the processor's
        // state into the property set, and saveIfNeeded then puts them on disk.
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // The window is null before initialise and after shutdown.
        if (window != nullptr)
            window->saveSettings();
        quit();
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<standalone::StandaloneWindow> window;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE(VeskaStandaloneApp)
