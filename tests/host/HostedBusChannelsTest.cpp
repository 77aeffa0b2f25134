// A host may hand the VST3 an input bus with more channels than the layout it agreed for that bus:
// Ardour 7.3 agrees a mono main input for the plug-in on a mono track and then hands it two
// channels. The plug-in must take the agreed channel and play, not answer with silence.

#include "HostTestSupport.h"
#include "PluginProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 60; // 0.64 s

struct Output
{
    std::vector<float> left;
    double rms = 0.0;
};

/** Plays a sung voice through the built VST3's audio processor, called as a host calls it: the main
    input agreed mono, the side chain stereo (silent), the output stereo, "Robot Voice" loaded. The
    main bus is handed mainChannelsHanded channels: the voice in the first, a loud 1 kHz tone in any
    other, which the plug-in must leave unread. */
Output playThroughTheVst3(int mainChannelsHanded)
{
    hosttest::PluginLoader loader;
    juce::String error;
    auto plugin = loader.load("VST3", kRate, kBlock, error);
    EXPECT_NE(plugin, nullptr) << error;
    if (plugin == nullptr)
        return {};

    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE(plugin->setBusesLayout(layout));
    plugin->setCurrentProgram(hosttest::programNamed(*plugin, "Robot Voice"));
    plugin->prepareToPlay(kRate, kBlock);

    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin->getExtensions(visitor);
    auto* component = visitor.component;
    EXPECT_NE(component, nullptr);
    if (component == nullptr)
        return {};
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    EXPECT_EQ(component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, (void**) &processor),
              Steinberg::kResultOk);
    if (processor == nullptr)
        return {};

    const auto channels = [](int count, float fill)
    { return std::vector<std::vector<float>>(size_t(count), std::vector<float>(kBlock, fill)); };
    auto mainIn = channels(mainChannelsHanded, 0.0f);
    auto side = channels(2, 0.0f);
    auto out = channels(2, 0.0f);
    const auto pointersTo = [](std::vector<std::vector<float>>& group)
    {
        std::vector<float*> pointers;
        for (auto& channel : group)
            pointers.push_back(channel.data());
        return pointers;
    };
    auto mainPointers = pointersTo(mainIn);
    auto sidePointers = pointersTo(side);
    auto outPointers = pointersTo(out);

    Steinberg::Vst::AudioBusBuffers inputs[2]{};
    inputs[0].numChannels = mainChannelsHanded;
    inputs[0].channelBuffers32 = mainPointers.data();
    inputs[1].numChannels = 2;
    inputs[1].channelBuffers32 = sidePointers.data();
    Steinberg::Vst::AudioBusBuffers outputs[1]{};
    outputs[0].numChannels = 2;
    outputs[0].channelBuffers32 = outPointers.data();

    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = kBlock;
    data.numInputs = 2;
    data.inputs = inputs;
    data.numOutputs = 1;
    data.outputs = outputs;

    Output result;
    double sum = 0.0;
    for (int block = 0; block < kBlocks; ++block)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const double t = double(block * kBlock + i) / kRate;
            mainIn[0][size_t(i)] = float(0.5 * testsignals::sungVoice(t));
            for (size_t ch = 1; ch < mainIn.size(); ++ch)
                mainIn[ch][size_t(i)] =
                    float(0.9 * std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * t));
        }
        EXPECT_EQ(processor->process(data), Steinberg::kResultOk);
        for (float sample : out[0])
        {
            result.left.push_back(sample);
            sum += double(sample) * sample;
        }
    }
    processor->release();
    result.rms = std::sqrt(sum / double(result.left.size()));
    plugin->releaseResources();
    return result;
}
} // namespace

TEST(HostedBusChannels, AMonoInputHandedTwoChannelsPlaysAsWhenHandedOne)
{
    const auto handedOne = playThroughTheVst3(1);
    const auto handedTwo = playThroughTheVst3(2);
    ASSERT_EQ(handedOne.left.size(), size_t(kBlock * kBlocks));
    ASSERT_EQ(handedTwo.left.size(), handedOne.left.size());

    // The robot sings on the voice: well above silence (measured 0.080 RMS, -22 dBFS; 0 before the mend).
    EXPECT_GT(handedOne.rms, 0.01);
    EXPECT_GT(handedTwo.rms, 0.01);
    float largestDifference = 0.0f;
    for (size_t i = 0; i < handedOne.left.size(); ++i)
        largestDifference = std::max(largestDifference, std::abs(handedOne.left[i] - handedTwo.left[i]));
    EXPECT_EQ(largestDifference, 0.0f) << "the second channel handed must not be read";
}
