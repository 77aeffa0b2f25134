#pragma once

// Shared by the fuzz targets: JUCE set-up, a byte reader that never runs dry, and the checks whose
// failure the fuzzer must see as a crash.

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz
{
/** JUCE's message machinery, started once per process: the parameter tree runs a timer. */
inline void initialiseJuceOnce()
{
    // JUCE's list of objects deleted at shutdown is a function-local static; touching it first makes
    // it outlive the initialiser below, whose destructor still walks it at exit.
    struct Touch : juce::DeletedAtShutdown
    {
    };
    static const bool listMade = [] { return delete new Touch, true; }();
    static juce::ScopedJuceInitialiser_GUI juce;
    juce::ignoreUnused(listMade);
}

/** Stops the run so that the fuzzer keeps the input that got here. */
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

/** Reads the fuzzer's bytes front to back; once they run out it yields zeros. */
class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size)
        : bytes(data)
        , remaining(size)
    {
    }

    [[nodiscard]] bool empty() const { return remaining == 0; }

    uint8_t byte()
    {
        if (remaining == 0)
            return 0;
        --remaining;
        return *bytes++;
    }

    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }

    float anyFloat()
    {
        const uint32_t bits = static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    /** A value in 0..1 with 16-bit resolution, both ends included. */
    float unit() { return static_cast<float>(u16()) / 65535.0f; }

    /** What is left, as raw bytes. */
    const uint8_t* rest(size_t& size)
    {
        size = remaining;
        const uint8_t* result = bytes;
        bytes += remaining;
        remaining = 0;
        return result;
    }

private:
    const uint8_t* bytes;
    size_t remaining;
};

/**
 * Set VESKA_FUZZ_TOLERATE_KNOWN=1 for a long run while known faults are open, so the run keeps
 * looking for new ones: a saved "nan" value reaching a parameter, XML text that is not valid
 * UTF-8 (JUCE's parser reads past its end), and a saved value that moves by a rounding step on its
 * first reload. The suite's replay never sets it.
 */
inline bool toleratingKnownFaults()
{
    static const bool tolerate = std::getenv("VESKA_FUZZ_TOLERATE_KNOWN") != nullptr;
    return tolerate;
}

/** Whether the text that JUCE's state reader would hand to its XML parser is valid UTF-8. */
inline bool textIsValidUtf8(const uint8_t* data, int size)
{
    if (size <= 8)
        return true;
    const auto stored = static_cast<int>(juce::ByteOrder::littleEndianInt(data + 4));
    const int textBytes = juce::jmin(size - 8, stored);
    return textBytes <= 0
           || juce::CharPointer_UTF8::isValidString(reinterpret_cast<const char*>(data) + 8, textBytes);
}

/** While tolerating: a NaN parameter goes back to its default before anything else reads it. */
inline void repairToleratedNaNParameters(VocoderProcessor& processor)
{
    if (!toleratingKnownFaults())
        return;
    for (const auto* id : paramid::all)
        if (std::isnan(processor.parameters.getRawParameterValue(id)->load()))
            if (auto* parameter = processor.parameters.getParameter(id))
                parameter->setValueNotifyingHost(parameter->getDefaultValue());
}

/**
 * Every parameter holds a finite value inside its own range. The normalised values are checked
 * too unless a host has been sending values outside 0..1, which JUCE's boolean parameter keeps
 * as they are (its raw value, the one the audio path reads, is still clamped).
 */
inline void checkParametersInRange(VocoderProcessor& processor, bool checkNormalised = true)
{
    for (const auto* id : paramid::all)
    {
        auto* parameter = processor.parameters.getParameter(id);
        auto* raw = processor.parameters.getRawParameterValue(id);
        if (parameter == nullptr || raw == nullptr)
            fail("parameter missing");
        const float value = raw->load();
        const auto& range = processor.parameters.getParameterRange(id);
        if (!std::isfinite(value) || value < range.start || value > range.end)
            fail("parameter value outside its range");
        const float normalised = parameter->getValue();
        if (checkNormalised && (!std::isfinite(normalised) || normalised < 0.0f || normalised > 1.0f))
            fail("normalised parameter value outside 0..1");
    }
    const int program = processor.getCurrentProgram();
    if (program < 0 || program >= processor.getNumPrograms())
        fail("current program outside the program list");
}

/** The first channels of buffer hold finite samples without denormals. */
inline void checkFiniteOutput(const juce::AudioBuffer<float>& buffer, int channels)
{
    for (int c = 0; c < juce::jmin(channels, buffer.getNumChannels()); ++c)
    {
        const float* samples = buffer.getReadPointer(c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (!std::isfinite(samples[i]))
                fail("non-finite output sample");
            if (std::fpclassify(samples[i]) == FP_SUBNORMAL)
                fail("denormal output sample");
        }
    }
}
} // namespace fuzz
