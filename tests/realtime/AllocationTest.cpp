// processBlock must not allocate in the steady state. This binary replaces the global operator new and
// delete, and interposes malloc, calloc and realloc (JUCE's HeapBlock, behind AudioBuffer, allocates
// through them), and counts every allocation the audio thread makes while a processBlock call runs.

#include "AudioTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* pointer, size_t size);
    void __libc_free(void* pointer);
}

namespace
{
/** Set only around processBlock, and only on the thread that calls it. */
thread_local bool countingHere = false;
std::atomic<int> allocations{ 0 };

void noteAllocation() noexcept
{
    if (countingHere)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocateOrThrow(size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = static_cast<size_t>(alignment);
    const size_t rounded = (juce::jmax(size, size_t(1)) + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

extern "C"
{
    void* malloc(size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc(pointer, size);
    }
}

void* operator new(size_t size)
{
    return allocateOrThrow(size);
}

void* operator new[](size_t size)
{
    return allocateOrThrow(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}

void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, std::align_val_t) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, std::align_val_t) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, size_t, std::align_val_t) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, size_t, std::align_val_t) noexcept
{
    std::free(pointer);
}

using namespace audio_test;
using testing_helpers::setPlain;

namespace
{
constexpr double kFs = 48000.0;
constexpr int kBlock = 512;

/** Counts the allocations made by body on this thread. */
template <typename Body>
int allocationsDuring(Body&& body)
{
    allocations = 0;
    countingHere = true;
    body();
    countingHere = false;
    return allocations.load();
}

// The counter is not blind: it sees operator new and the malloc behind a growing AudioBuffer.
TEST(AllocationCounter, SeesNewAndHeapBlockGrowth)
{
    std::vector<float> vector;
    EXPECT_GE(allocationsDuring([&] { vector.reserve(1000); }), 1);

    juce::AudioBuffer<float> buffer(2, 16);
    EXPECT_GE(allocationsDuring([&] { buffer.setSize(2, 4096); }), 1);

    // A block longer than announced is the one case where processBlock may grow its buffers.
    auto processor = makeProcessor(kRobotChoice, kFs, kBlock);
    juce::AudioBuffer<float> longBlock(2, 4 * kBlock);
    longBlock.clear();
    juce::MidiBuffer midi;
    EXPECT_GE(allocationsDuring([&] { processor->processBlock(longBlock, midi); }), 1);
}

class SteadyState : public ::testing::TestWithParam<float>
{
};

/**
 * Every source, with the side chain connected, gain match on, MIDI notes starting, stopping and being
 * stolen inside blocks, all-notes-off, blocks shorter than announced, and the filter bank redesigned
 * (band count, formant and resonance moved) between blocks: processBlock allocates nothing.
 */
TEST_P(SteadyState, ProcessBlockAllocatesNothing)
{
    BusSetup buses;
    buses.side = juce::AudioChannelSet::stereo();
    auto processor = makeProcessor(GetParam(), kFs, kBlock, buses,
                                   [](VocoderProcessor& p)
                                   {
                                       setPlain(p, paramid::gainMatch, 1.0f);
                                       setPlain(p, paramid::chord, kMajorChord);
                                       setPlain(p, paramid::noise, 10.0f);
                                       setPlain(p, paramid::sibilance, 30.0f);
                                   });

    const int channels = processor->getTotalNumInputChannels();
    const auto voice = steadyVowel(185.0, kFs, kBlock);
    const auto carrier = saw(110.0, kFs, kBlock);
    juce::AudioBuffer<float> buffer(channels, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    auto fill = [&](int blockIndex)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, (c < 2 ? voice : carrier).data(), kBlock);
        midi.clear();
        const int key = 48 + blockIndex % 24;
        midi.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(90)), (blockIndex * 37) % kBlock);
        midi.addEvent(juce::MidiMessage::noteOff(1, key - 5), (blockIndex * 53) % kBlock);
        if (blockIndex % 16 == 0)
            midi.addEvent(juce::MidiMessage::allNotesOff(1), kBlock - 1);
    };

    // Warm-up: the first blocks may size whatever is sized on first use.
    for (int i = 0; i < 8; ++i)
    {
        fill(i);
        processor->processBlock(buffer, midi);
    }

    int counted = 0;
    for (int i = 8; i < 200; ++i)
    {
        // Parameter changes come from other threads in a host; they are made outside the count.
        if (i % 10 == 0)
        {
            setPlain(*processor, paramid::bands, float((i / 10) % 6));
            setPlain(*processor, paramid::formant, float((i / 10) % 5) - 2.0f);
            setPlain(*processor, paramid::resonance, float(20 + (i / 10) % 7 * 10));
        }
        fill(i);
        // A host may also send blocks shorter than it announced.
        const int length = i % 7 == 0 ? 100 + i : kBlock;
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), channels, length);
        counted += allocationsDuring([&] { processor->processBlock(view, midi); });
    }
    EXPECT_EQ(counted, 0);
    EXPECT_TRUE(std::isfinite(processor->outputLevelDb.load()));
}

INSTANTIATE_TEST_SUITE_P(Sources, SteadyState,
                         ::testing::Values(kRobotChoice, kHarmonyChoice, kMidiChoice, kSidechainChoice));
} // namespace
