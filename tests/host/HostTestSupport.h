#pragma once

// Loading the built VST3 and LV2 plug-ins through JUCE's own hosting classes, shared by the hosted
// tests. VESKA_VST3_BINARY, VESKA_LV2_BINARY and VESKA_LV2_URI come from the build.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <memory>

namespace hosttest
{
/** The LV2 bundle made reachable in a private home folder, since the LV2 host looks plug-ins up by
    URI in the standard folders only; the user's own folders stay untouched. */
class PrivateLv2Home
{
public:
    PrivateLv2Home()
    {
        const auto bundle = juce::File(VESKA_LV2_BINARY).getParentDirectory();
        home.getChildFile(".lv2").createDirectory();
        bundle.createSymbolicLink(home.getChildFile(".lv2").getChildFile(bundle.getFileName()), true);
        previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateLv2Home() { setenv("HOME", previousHome.toRawUTF8(), 1); }

private:
    juce::TemporaryFile folder;
    juce::File home{ folder.getFile() };
    juce::String previousHome;
};

/** A format manager that knows VST3 and LV2 and loads our plug-in in either. */
class PluginLoader
{
public:
    PluginLoader()
    {
        formats.addFormat(new juce::VST3PluginFormat());
        formats.addFormat(new juce::LV2PluginFormat());
    }

    std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& formatName, double rate, int block,
                                                    juce::String& error)
    {
        juce::AudioPluginFormat* format = nullptr;
        for (auto* f : formats.getFormats())
            if (f->getName() == formatName)
                format = f;
        if (format == nullptr)
        {
            error = "no format " + formatName;
            return nullptr;
        }
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, identifier(formatName));
        if (found.isEmpty())
        {
            error = formatName + " plug-in not found";
            return nullptr;
        }
        return formats.createPluginInstance(*found[0], rate, block, error);
    }

private:
    static juce::String identifier(const juce::String& formatName)
    {
        // The VST3 binary sits in BUNDLE.vst3/Contents/x86_64-linux/; the host wants the bundle.
        if (formatName == "VST3")
            return juce::File(VESKA_VST3_BINARY)
                .getParentDirectory()
                .getParentDirectory()
                .getParentDirectory()
                .getFullPathName();
        return VESKA_LV2_URI;
    }

    juce::AudioPluginFormatManager formats;
};

/** A parameter by its display name: JUCE's LV2 host lists parameters in its own order. */
inline juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin,
                                                     const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    return nullptr;
}

/** A program by its name: an LV2 host lists presets in its own order. */
inline int programNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName(i) == name)
            return i;
    return -1;
}
} // namespace hosttest
