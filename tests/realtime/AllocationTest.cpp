// processBlock must not allocate in the steady state, in the processor and through the VST3 and LV2
// wrappers a host sees. This binary replaces the global operator new and delete, and interposes
// malloc, calloc and realloc (JUCE's HeapBlock, behind AudioBuffer, allocates through them; a loaded
// plug-in binary resolves them to these too), and counts every allocation the audio thread makes
// while a processBlock call runs.
// A sanitizer's own allocator cannot be replaced like this, so sanitized builds leave this binary out.

#include "AllocationCounter.h"
#include "HostedScenario.h"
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
} // namespace

int realtime::allocationsOnThisThread(const std::function<void()>& body)
{
    return allocationsDuring(body);
}

namespace
{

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
    int sourceIndex; // 0 Robot, 1 Harmony, 2 MIDI, 3 Sidechain
    realtime::HostedScenario::Blocks blocks = realtime::HostedScenario::Blocks::fixed;
};

const char* const kSourceNames[] = { "Robot", "Harmony", "MIDI", "Sidechain" };

/** Names the case in test listings (and so in CTest's names) instead of printing its bytes. */
void PrintTo(const HostedCase& c, std::ostream* os)
{
    *os << c.format << " source " << c.sourceIndex;
}

class HostedSteadyState : public realtime::HostedCases<HostedCase>
{
};

TEST_P(HostedSteadyState, TheWrappedPluginAllocatesNothingWhileProcessing)
{
    const auto c = GetParam();
    realtime::HostedScenario scenario(c.format, c.sourceIndex, true, 2, c.blocks);
    ASSERT_TRUE(scenario.loaded()) << scenario.error.toStdString();
    int counted = 0;
    const float peak = scenario.run([&](const std::function<void()>& processBlock)
                                    { counted += allocationsDuring(processBlock); });
    EXPECT_EQ(counted, 0) << "allocations in 184 blocks";
    EXPECT_GT(peak, 0.0f) << "the plug-in must really have processed";
}

constexpr auto kRandomBlocks = realtime::HostedScenario::Blocks::random;

const HostedCase kHostedCases[] = { { "VST3", 0 },
                                    { "VST3", 1 },
                                    { "VST3", 2 },
                                    { "VST3", 3 },
                                    { "LV2", 0 },
                                    { "LV2", 1 },
                                    { "LV2", 2 },
                                    { "LV2", 3 },
                                    { "VST3", 0, kRandomBlocks },
                                    { "VST3", 1, kRandomBlocks },
                                    { "VST3", 2, kRandomBlocks },
                                    { "VST3", 3, kRandomBlocks },
                                    { "LV2", 0, kRandomBlocks },
                                    { "LV2", 1, kRandomBlocks },
                                    { "LV2", 2, kRandomBlocks },
                                    { "LV2", 3, kRandomBlocks } };

INSTANTIATE_TEST_SUITE_P(Wrappers, HostedSteadyState, ::testing::ValuesIn(kHostedCases),
                         [](const auto& testInfo)
                         {
                             const auto& c = testInfo.param;
                             return std::string(c.format) + "_" + kSourceNames[c.sourceIndex]
                                    + (c.blocks == kRandomBlocks ? "_RandomBlocks" : "");
                         });

//==============================================================================
// The editor open while the host automates every parameter: with the framework's own attachments
// each change made on the audio thread posted a message to the editor, allocating every time.

struct EditorCase
{
    const char* format;
    bool editorOpen;
};

void PrintTo(const EditorCase& c, std::ostream* os)
{
    *os << c.format << (c.editorOpen ? " editor open" : " editor closed");
}

class HostedAutomation : public realtime::HostedCases<EditorCase>
{
};

TEST_P(HostedAutomation, EveryParameterAutomatedEachBlockAllocatesNothing)
{
    const auto c = GetParam();
    if (c.editorOpen && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (the suite runs under Xvfb)";
    realtime::HostedScenario scenario(c.format, 0, true, 2);
    ASSERT_TRUE(scenario.loaded()) << scenario.error.toStdString();
    scenario.automateEveryParameter = true;
    std::atomic<int> counted{ 0 };
    const auto watch = [&](const std::function<void()>& processBlock)
    { counted += allocationsDuring(processBlock); };
    const float peak = scenario.runOnAudioThread(watch, c.editorOpen);
    EXPECT_TRUE(scenario.error.isEmpty()) << scenario.error.toStdString();
    EXPECT_EQ(counted.load(), 0) << "allocations in 184 blocks";
    EXPECT_GT(peak, 0.0f) << "the plug-in must really have processed";
}

const EditorCase kEditorCases[] = { { "VST3", false }, { "VST3", true }, { "LV2", false }, { "LV2", true } };

INSTANTIATE_TEST_SUITE_P(Wrappers, HostedAutomation, ::testing::ValuesIn(kEditorCases),
                         [](const auto& testInfo)
                         {
                             return std::string(testInfo.param.format)
                                    + (testInfo.param.editorOpen ? "_EditorOpen" : "_EditorClosed");
                         });
} // namespace
