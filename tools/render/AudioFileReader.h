#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

/** Sample rates an audio file may declare: from the lowest rate speech is stored at to the highest a
    converter records. Anything outside is a damaged or hostile header. */
constexpr int kMinFileRate = 1000, kMaxFileRate = 768000;

/** Samples of a float file beyond +60 dBFS are not audio: integer data labelled as float, or damage. */
constexpr float kMaxFileSampleMagnitude = 1000.0f;

/** Bytes an audio file is read from: an open regular file or a block of memory (the fuzz target). */
class AudioBytes
{
public:
    virtual ~AudioBytes() = default;
    [[nodiscard]] virtual std::int64_t size() const = 0;
    /** Up to numBytes from position on; fewer at the end, or -1 on a read error. */
    virtual std::int64_t readAt(void* destination, std::int64_t numBytes, std::int64_t position) = 0;
};

/** The bytes of a file that must be a regular file: a pipe or a device cannot be read twice or may
    never end. Throws UsageError, its message starting with the description, when it cannot be opened. */
[[nodiscard]] std::unique_ptr<AudioBytes> openRegularFile(const juce::File& file,
                                                          const juce::String& description);

/** Bytes held in memory, not copied. */
[[nodiscard]] std::unique_ptr<AudioBytes> memoryBytes(const void* data, size_t size);

/**
 * An audio file read through libsndfile: WAV (also RF64 and 64-bit float), AIFF, FLAC, Ogg Vorbis or
 * Opus, and whatever else libsndfile knows. Opening reads the whole file once and keeps only what it
 * learnt: how many frames really decode (never the header's claim), whether the header claimed more
 * (a truncated file), and that every sample is finite and near full scale. Reading then gives exactly
 * that many frames, silence after them.
 */
class AudioFileReader
{
public:
    /** Throws UsageError, its message starting with the description ("voice file \"v.wav\""). */
    AudioFileReader(std::unique_ptr<AudioBytes> bytes, const juce::String& description);
    ~AudioFileReader();

    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    [[nodiscard]] int channels() const { return numChannels; }
    [[nodiscard]] double sampleRate() const { return rate; }
    /** Frames that decode, counted when the file was opened. */
    [[nodiscard]] std::int64_t lengthInFrames() const { return frames; }
    /** Frames the header claims; more than lengthInFrames for a truncated or damaged file. */
    [[nodiscard]] std::int64_t declaredFrames() const { return declared; }
    [[nodiscard]] bool isTruncated() const { return truncated; }

    /** The next numFrames of each channel into destinations[0 .. channels-1]; silence past the end. */
    void read(float* const* destinations, int numFrames);

private:
    struct Handle;
    void scanWholeFile(const juce::String& description);

    std::unique_ptr<AudioBytes> source;
    std::unique_ptr<Handle> handle;
    std::vector<float> interleaved;
    int numChannels = 0;
    double rate = 0.0;
    std::int64_t frames = 0, declared = 0, position = 0;
    bool truncated = false;
};
