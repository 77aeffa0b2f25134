#include "TestHelpers.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace testing_helpers
{
std::unique_ptr<VocoderProcessor> makePreparedProcessor(double sampleRate, int blockSize)
{
    auto processor = std::make_unique<VocoderProcessor>();
    processor->setPlayConfigDetails(2, 2, sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);
    return processor;
}

void setPlain(juce::AudioProcessor& processor, const juce::String& id, float plain)
{
    for (auto* parameter : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            ranged != nullptr && ranged->getParameterID() == id)
        {
            ranged->setValueNotifyingHost(ranged->convertTo0to1(plain));
            return;
        }
    }
    ADD_FAILURE() << "no parameter " << id;
}

float plainValue(VocoderProcessor& processor, const juce::String& id)
{
    auto* raw = processor.parameters.getRawParameterValue(id);
    return raw != nullptr ? raw->load() : std::numeric_limits<float>::quiet_NaN();
}

juce::File buildDirectory()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable("VESKA_BUILD_DIR", {});
    return dir.isEmpty() ? juce::File() : juce::File(dir);
}

void withEditor(VocoderProcessor& processor, const std::function<void(juce::AudioProcessorEditor&)>& body)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    body(*editor);
    editor.reset();
}
} // namespace testing_helpers
