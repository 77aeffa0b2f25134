// Fuzz target: veska-render's audio file reading, with whatever a damaged download, a broken
// recorder or a hostile sender may hand it (WAV, RF64, AIFF, FLAC, Ogg headers and length fields).
// A file is either refused with a message or read as exactly the frames it was measured to hold,
// every sample finite and near full scale, its rate and channels inside what the tool takes.

#include "AudioFileReader.h"
#include "FuzzSupport.h"
#include "ParameterText.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Larger inputs add decoding time, not new header paths.
    const size_t length = std::min(size, size_t(1) << 18);
    std::unique_ptr<AudioFileReader> reader;
    try
    {
        reader = std::make_unique<AudioFileReader>(memoryBytes(data, length), "input");
    }
    catch (const UsageError& error)
    {
        if (!juce::String(error.what()).startsWith("input "))
            fuzz::fail("a refusal does not name the file");
        return 0;
    }

    if (reader->channels() < 1 || reader->channels() > 2)
        fuzz::fail("a file with other than one or two channels was taken");
    if (reader->sampleRate() < kMinFileRate || reader->sampleRate() > kMaxFileRate)
        fuzz::fail("a rate outside 1..768 kHz was taken");
    if (reader->lengthInFrames() <= 0)
        fuzz::fail("a file holding no audio was taken");
    if (reader->lengthInFrames() < reader->declaredFrames() && !reader->isTruncated())
        fuzz::fail("a file holding less than it declares is not called truncated");

    // Blocks of an odd size, past the end as well: the frames counted, then silence.
    constexpr int kBlock = 1000;
    std::vector<float> left(kBlock), right(kBlock);
    float* channels[2] = { left.data(), right.data() };
    const std::int64_t total = reader->lengthInFrames() + kBlock;
    for (std::int64_t done = 0; done < total; done += kBlock)
    {
        std::fill(left.begin(), left.end(), 7.0f);
        std::fill(right.begin(), right.end(), 7.0f);
        reader->read(channels, kBlock);
        for (int channel = 0; channel < reader->channels(); ++channel)
            for (int i = 0; i < kBlock; ++i)
            {
                const float value = channels[channel][i];
                if (!(std::abs(value) <= kMaxFileSampleMagnitude))
                    fuzz::fail("a sample beyond what a file may hold was read");
                if (done + i >= reader->lengthInFrames() && value != 0.0f)
                    fuzz::fail("a sample after the counted end was not silence");
            }
    }
    return 0;
}
