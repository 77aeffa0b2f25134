#pragma once

// Running the built veska-render from a test and handing it audio: shared by the render tests that measure
// what comes out.

#include "SpawnedProcess.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace renderrun
{

/** Runs veska-render with the arguments in the given folder; the exit code, or -1 if it did not finish. */
inline int render(const juce::StringArray& arguments, const juce::File& folder)
{
    juce::StringArray command{ VESKA_RENDER_BINARY };
    command.addArray(arguments);
    testing_helpers::SpawnedProcess tool(command, folder);
    const int exitCode = tool.wait();
    if (exitCode != 0)
        ADD_FAILURE() << tool.output;
    return exitCode;
}

/** One or two channels as a 32-bit float WAV file. */
inline void writeFloat(const juce::File& file, const std::vector<std::vector<float>>& channels, double rate)
{
    juce::WavAudioFormat wav;
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, unsigned(channels.size()), 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back(channel.data());
    ASSERT_TRUE(writer->writeFromFloatArrays(pointers.data(), int(pointers.size()), int(channels[0].size())));
}

/** Every channel of a rendered file. */
inline std::vector<std::vector<float>> readChannels(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    juce::AudioBuffer<float> audio(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    std::vector<std::vector<float>> channels;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        channels.emplace_back(audio.getReadPointer(c), audio.getReadPointer(c) + audio.getNumSamples());
    return channels;
}

} // namespace renderrun
