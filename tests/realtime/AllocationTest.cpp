// processBlock must not allocate in the steady state, in the processor and through the VST3 and LV2
// wrappers a host sees. This binary replaces the global operator new and delete, and interposes
// malloc, calloc and realloc (JUCE's HeapBlock, behind AudioBuffer, allocates through them; a loaded
// plug-in binary resolves them to these too), and counts every allocation the audio thread makes
// while a processBlock call runs.
// A sanitizer's own allocator cannot be replaced like this, so sanitized builds leave this binary out.

#include "HostTestSupport.h"
#include "SteadyStateScenario.h"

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

/** The scenario of SteadyStateScenario.h, in every source: processBlock allocates nothing. */
TEST_P(SteadyState, ProcessBlockAllocatesNothing)
{
    realtime::SteadyStateScenario scenario(GetParam());
    int counted = 0;
    scenario.run([&](const std::function<void()>& processBlock)
                 { counted += allocationsDuring(processBlock); });
    EXPECT_EQ(counted, 0);
    EXPECT_TRUE(std::isfinite(scenario.processor->outputLevelDb.load()));
}

INSTANTIATE_TEST_SUITE_P(Sources, SteadyState,
                         ::testing::Values(kRobotChoice, kHarmonyChoice, kMidiChoice, kSidechainChoice));

//==============================================================================
// Through the plug-in binaries: the framework's wrappers run around processBlock on the audio thread.

struct HostedCase
{
    const char* format;
    const char* source;
};

class HostedSteadyState : public ::testing::TestWithParam<HostedCase>
{
protected:
    static void SetUpTestSuite() { lv2Home = std::make_unique<hosttest::PrivateLv2Home>(); }
    static void TearDownTestSuite() { lv2Home.reset(); }

    static inline std::unique_ptr<hosttest::PrivateLv2Home> lv2Home;
};

void setByName(juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
{
    auto* parameter = hosttest::parameterNamed(plugin, name);
    ASSERT_NE(parameter, nullptr) << name;
    parameter->setValueNotifyingHost(normalised);
}

TEST_P(HostedSteadyState, TheWrappedPluginAllocatesNothingWhileProcessing)
{
    const auto c = GetParam();
    hosttest::PluginLoader loader;
    juce::String error;
    auto plugin = loader.load(c.format, kFs, kBlock, error);
    ASSERT_NE(plugin, nullptr) << error.toStdString();

    auto layout = plugin->getBusesLayout();
    ASSERT_GE(layout.inputBuses.size(), 2);
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE(plugin->setBusesLayout(layout));
    plugin->prepareToPlay(kFs, kBlock);

    const int sourceIndex = juce::StringArray{ "Robot", "Harmony", "MIDI", "Sidechain" }.indexOf(c.source);
    auto* sourceParameter = hosttest::parameterNamed(*plugin, "Source");
    ASSERT_NE(sourceParameter, nullptr);
    sourceParameter->setValueNotifyingHost(static_cast<float>(sourceIndex) / 3.0f);
    setByName(*plugin, "Gain Match", 1.0f);

    const int channels = juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kBlock);
    const auto voice = steadyVowel(185.0, kFs, kBlock);
    const auto carrier = saw(110.0, kFs, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    auto fill = [&](int blockIndex)
    {
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom(ch, 0, (ch < 2 ? voice : carrier).data(), kBlock);
        midi.clear();
        const int key = 48 + blockIndex % 24;
        midi.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(90)), (blockIndex * 37) % kBlock);
        midi.addEvent(juce::MidiMessage::noteOff(1, key - 5), (blockIndex * 53) % kBlock);
    };

    // The first blocks may size what is sized on first use, and hand the parameter changes over.
    for (int i = 0; i < 16; ++i)
    {
        fill(i);
        plugin->processBlock(buffer, midi);
    }
    int counted = 0;
    float peak = 0.0f;
    for (int i = 16; i < 200; ++i)
    {
        fill(i);
        counted += allocationsDuring([&] { plugin->processBlock(buffer, midi); });
        peak = juce::jmax(peak, buffer.getMagnitude(0, 0, kBlock));
    }
    EXPECT_EQ(counted, 0) << "allocations in 184 blocks";
    EXPECT_GT(peak, 0.0f) << "the plug-in must really have processed";
}

const HostedCase kHostedCases[] = {
    { "VST3", "Robot" }, { "VST3", "Harmony" }, { "VST3", "MIDI" }, { "VST3", "Sidechain" },
    { "LV2", "Robot" },  { "LV2", "Harmony" },  { "LV2", "MIDI" },  { "LV2", "Sidechain" },
};

INSTANTIATE_TEST_SUITE_P(Wrappers, HostedSteadyState, ::testing::ValuesIn(kHostedCases),
                         [](const auto& testInfo)
                         { return std::string(testInfo.param.format) + "_" + testInfo.param.source; });
} // namespace
