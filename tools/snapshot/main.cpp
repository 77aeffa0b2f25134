// veska-snapshot: renders the whole editor to PNG files, one per carrier source, with the processor
// fed audio first so that the band bars, meters, status line and pitch show live values.
//
//   veska-snapshot <output folder>
//
// Writes editor-robot.png, editor-harmony.png, editor-midi.png and editor-sidechain.png.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cmath>
#include <iostream>

namespace
{

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSeconds = 1.6;
constexpr int kBlocksPerTick = 3; // 32 ms of audio per editor tick, close to the real 33 ms timer

struct Scene
{
    const char* name;
    int program;      // factory program to start from
    int source;       // "source" choice index
    int chord;        // "chord" choice index, -1 to keep the program's
    bool gainMatch;   // show the gain-match readout
    bool midiChord;   // hold C4 E4 G4
    bool sidechainOn; // enable the side-chain bus and feed it a pad
};

const Scene kScenes[] = {
    { "robot", 1, 0, 3, false, false, false },
    { "harmony", 0, 1, -1, true, false, false },
    { "midi", 7, 2, -1, false, true, false },
    { "sidechain", 10, 3, -1, false, false, true },
};

void setPlain(VocoderProcessor& processor, const char* id, float plain)
{
    if (auto* parameter = processor.parameters.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

/** A sung "ah" on A3: harmonics of 220 Hz shaped by two vowel formants, in syllables. */
float voiceSample(double t)
{
    constexpr double f0 = 220.0;
    double s = 0.0;
    for (int k = 1; k <= 20; ++k)
    {
        const double f = f0 * k;
        const double formants = std::exp(-std::pow((f - 800.0) / 250.0, 2.0))
                                + 0.6 * std::exp(-std::pow((f - 1200.0) / 300.0, 2.0)) + 0.08;
        s += formants * std::sin(juce::MathConstants<double>::twoPi * f * t) / std::sqrt((double) k);
    }
    const double syllable = 0.55 + 0.45 * std::sin(juce::MathConstants<double>::twoPi * 2.5 * t);
    return (float) (0.35 * syllable * s);
}

/** A detuned saw pad (C major) for the side chain. */
float padSample(double t)
{
    double s = 0.0;
    for (const double f : { 130.81, 164.81, 196.0, 261.63 })
        for (const double detune : { 0.997, 1.003 })
        {
            const double phase = std::fmod(f * detune * t, 1.0);
            s += 2.0 * phase - 1.0;
        }
    return (float) (0.08 * s);
}

bool enableSidechain(VocoderProcessor& processor)
{
    auto layout = processor.getBusesLayout();
    if (layout.inputBuses.size() < 2)
        return false;
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
    return processor.setBusesLayout(layout);
}

juce::Image renderScene(const Scene& scene)
{
    VocoderProcessor processor;
    if (scene.sidechainOn && !enableSidechain(processor))
        std::cerr << "side chain could not be enabled\n";
    processor.prepareToPlay(kSampleRate, kBlock);

    processor.setCurrentProgram(scene.program);
    setPlain(processor, "source", (float) scene.source);
    if (scene.chord >= 0)
        setPlain(processor, "chord", (float) scene.chord);
    setPlain(processor, "gain_match", scene.gainMatch ? 1.0f : 0.0f);

    VocoderEditor editor(processor);
    editor.stopTimer(); // ticks follow the audio clock below instead of the wall clock

    const int channels =
        std::max(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;
    const int blocks = (int) (kSeconds * kSampleRate / kBlock);

    for (int block = 0; block < blocks; ++block)
    {
        buffer.clear();
        for (int i = 0; i < kBlock; ++i)
        {
            const double t = (double) (block * kBlock + i) / kSampleRate;
            const float v = voiceSample(t);
            buffer.setSample(0, i, v);
            buffer.setSample(1, i, v);
            if (channels >= 4)
            {
                const float c = padSample(t);
                buffer.setSample(2, i, c);
                buffer.setSample(3, i, c);
            }
        }

        midi.clear();
        if (scene.midiChord && block == 0)
            for (const int note : { 60, 64, 67 })
                midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), 0);

        processor.processBlock(buffer, midi);
        if (block % kBlocksPerTick == kBlocksPerTick - 1)
            editor.timerCallback();
    }

    return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: veska-snapshot <output folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    const auto folder =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    int failures = 0;
    for (const auto& scene : kScenes)
    {
        const auto file = folder.getChildFile(juce::String("editor-") + scene.name + ".png");
        if (writePng(renderScene(scene), file))
        {
            std::cout << file.getFullPathName() << "\n";
        }
        else
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
