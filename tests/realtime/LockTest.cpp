// processBlock must not lock, wait or enter the kernel in the steady state. This binary interposes the
// pthread locking and waiting functions, the semaphore waits and the common system-call wrappers
// (read, write, open, close, sleeps, yields, syscall) and counts the calls the audio thread makes
// while a processBlock call runs. A locked std::mutex, a JUCE CriticalSection, a sleep or a file
// access on the audio path would all show here; the C library's calls to itself (stdio's own
// writes, for one) bypass interposition and are not seen.

#include "HostedScenario.h"
#include "StandaloneHostScenario.h"
#include "SteadyStateScenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{
/** Set only around processBlock, and only on the thread that calls it. */
thread_local bool watchingHere = false;
std::atomic<int> lockCalls{ 0 };
std::atomic<int> systemCalls{ 0 };

void noteLock() noexcept
{
    if (watchingHere)
        lockCalls.fetch_add(1, std::memory_order_relaxed);
}

void noteSystemCall() noexcept
{
    if (watchingHere)
        systemCalls.fetch_add(1, std::memory_order_relaxed);
}

/** The next definition of a function, looked up once. */
template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

// Each wrapper counts, then calls the C library's own definition.
#define VESKA_FORWARD(kind, returnType, name, parameters, arguments)    \
    extern "C" returnType name parameters                               \
    {                                                                   \
        note##kind();                                                   \
        static const auto real = next<returnType(*) parameters>(#name); \
        return real arguments;                                          \
    }

VESKA_FORWARD(Lock, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
VESKA_FORWARD(Lock, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
VESKA_FORWARD(Lock, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
VESKA_FORWARD(Lock, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
VESKA_FORWARD(Lock, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
VESKA_FORWARD(Lock, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
VESKA_FORWARD(Lock, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
VESKA_FORWARD(Lock, int, pthread_cond_timedwait,
              (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
VESKA_FORWARD(Lock, int, sem_wait, (sem_t * s), (s))
VESKA_FORWARD(Lock, int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
VESKA_FORWARD(SystemCall, ssize_t, write, (int fd, const void* data, size_t n), (fd, data, n))
VESKA_FORWARD(SystemCall, ssize_t, read, (int fd, void* data, size_t n), (fd, data, n))
VESKA_FORWARD(SystemCall, int, close, (int fd), (fd))
VESKA_FORWARD(SystemCall, int, usleep, (useconds_t us), (us))
VESKA_FORWARD(SystemCall, int, nanosleep, (const struct timespec* t, struct timespec* left), (t, left))
VESKA_FORWARD(SystemCall, int, clock_nanosleep,
              (clockid_t c, int flags, const struct timespec* t, struct timespec* left), (c, flags, t, left))
VESKA_FORWARD(SystemCall, int, sched_yield, (), ())
VESKA_FORWARD(SystemCall, FILE*, fopen, (const char* path, const char* mode), (path, mode))

// open and syscall take variable arguments; the forms used in practice are forwarded.
extern "C" int open(const char* path, int flags, ...)
{
    noteSystemCall();
    va_list args;
    va_start(args, flags);
    const auto mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

extern "C" long syscall(long number, ...)
{
    noteSystemCall();
    va_list args;
    va_start(args, number);
    long a[6];
    for (auto& value : a)
        value = va_arg(args, long);
    va_end(args);
    static const auto real = next<long (*)(long, ...)>("syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace
{
struct Counts
{
    int locks = 0;
    int systemCalls = 0;
};

template <typename Body>
Counts countDuring(Body&& body)
{
    lockCalls = 0;
    systemCalls = 0;
    watchingHere = true;
    body();
    watchingHere = false;
    return { lockCalls.load(), systemCalls.load() };
}

/** The counts of every call a scenario hands to its watch, summed: run(watch) runs the scenario. */
template <typename Run>
Counts countEachCall(Run&& run)
{
    Counts total;
    run(
        [&total](const std::function<void()>& call)
        {
            const auto counts = countDuring(call);
            total.locks += counts.locks;
            total.systemCalls += counts.systemCalls;
        });
    return total;
}

// The counters are not blind: they see a std::mutex, a JUCE CriticalSection, a sleep and a file write.
TEST(LockCounter, SeesLocksAndSystemCalls)
{
    std::mutex mutex;
    EXPECT_GE(countDuring([&] { std::lock_guard<std::mutex> lock(mutex); }).locks, 1);
    juce::CriticalSection section;
    EXPECT_GE(countDuring([&] { const juce::ScopedLock lock(section); }).locks, 1);
    EXPECT_GE(countDuring([] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }).systemCalls, 1);
    juce::File file =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("veska-lock-test");
    EXPECT_GE(countDuring([&] { file.replaceWithText("x"); }).systemCalls, 1);
    file.deleteFile();
}

// The Standalone's device callback adds no lock of its own: its MIDI queues are lock-free.
TEST(StandaloneHostLocks, TheDeviceCallbackTakesNoLockAndMakesNoSystemCall)
{
    for (const float source : { 2.0f, 3.0f }) // MIDI, Sidechain
    {
        SCOPED_TRACE(source);
        const auto total = countEachCall([source](const realtime::Watch& watch)
                                         { realtime::runStandaloneCallbacks(source, 20, watch); });
        EXPECT_EQ(total.locks, 0);
        EXPECT_EQ(total.systemCalls, 0);
    }
}

class SteadyStateLocks : public ::testing::TestWithParam<float>
{
};

TEST_P(SteadyStateLocks, ProcessBlockTakesNoLockAndMakesNoSystemCall)
{
    realtime::SteadyStateScenario scenario(GetParam());
    const auto total = countEachCall([&scenario](const realtime::Watch& watch) { scenario.run(watch); });
    EXPECT_EQ(total.locks, 0);
    EXPECT_EQ(total.systemCalls, 0);
}

// The parameter tree's own lock is taken by state loads on other threads; the audio thread must
// never wait for it, however busy those threads are.
TEST_P(SteadyStateLocks, NoLockWhileAnotherThreadLoadsStatesAndPrograms)
{
    realtime::SteadyStateScenario scenario(GetParam());
    auto& processor = *scenario.processor;
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    std::atomic<bool> running{ true };
    std::thread loader(
        [&]
        {
            int i = 0;
            while (running)
            {
                if (i++ % 2 == 0)
                    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
                else
                    processor.setCurrentProgram(i % processor.getNumPrograms());
            }
        });
    const auto total = countEachCall([&scenario](const realtime::Watch& watch) { scenario.run(watch); });
    running = false;
    loader.join();
    EXPECT_EQ(total.locks, 0);
    EXPECT_EQ(total.systemCalls, 0);
}

//==============================================================================
// Through the plug-in binaries: the framework's wrappers run around processBlock on the audio thread.

struct HostedCase
{
    const char* format;
    int sourceIndex; // "Robot", "Harmony", "MIDI", "Sidechain"
    int frameworkLocksPerBlock;
};

/** Names the case in test listings (and so in CTest's names) instead of printing its bytes. */
void PrintTo(const HostedCase& c, std::ostream* os)
{
    *os << c.format << " source " << c.sourceIndex;
}

class HostedSteadyStateLocks : public realtime::HostedCases<HostedCase>
{
};

TEST_P(HostedSteadyStateLocks, TheWrappedPluginMakesNoSystemCallAndAddsNoLock)
{
    const auto c = GetParam();
    realtime::HostedScenario scenario(c.format, c.sourceIndex, false, 1);
    ASSERT_TRUE(scenario.loaded()) << scenario.error.toStdString();
    float peak = 0.0f;
    const auto total = countEachCall([&](const realtime::Watch& watch) { peak = scenario.run(watch); });
    EXPECT_GT(peak, 0.0f) << "the plug-in must really have processed";
    EXPECT_EQ(total.systemCalls, 0);
    // The framework's own uncontended locks, measured once and counted here so that nothing may add to
    // them: the processor's callback lock, taken by both wrappers for every block; in VST3 also the
    // event list's CriticalSection-guarded array (four for a block with one MIDI event) and three in
    // JUCE's VST3 host itself.
    EXPECT_LE(total.locks, c.frameworkLocksPerBlock * realtime::HostedScenario::kWatchedBlocks);
}

const HostedCase kHostedCases[] = { { "VST3", 0, 8 }, { "VST3", 1, 8 }, { "VST3", 2, 8 }, { "VST3", 3, 8 },
                                    { "LV2", 0, 1 },  { "LV2", 1, 1 },  { "LV2", 2, 1 },  { "LV2", 3, 1 } };

INSTANTIATE_TEST_SUITE_P(Wrappers, HostedSteadyStateLocks, ::testing::ValuesIn(kHostedCases),
                         [](const auto& testInfo) {
                             return std::string(testInfo.param.format) + "_"
                                    + std::to_string(testInfo.param.sourceIndex);
                         });

//==============================================================================
// The editor open while the host automates every parameter before every block: the framework's
// attachments answered each change by posting a message to the editor, locking the message queue and
// writing to its pipe on the audio thread. Whatever the open editor adds shows against the same
// automation with the editor closed.

class HostedAutomationLocks : public realtime::HostedCases<const char*>
{
};

TEST_P(HostedAutomationLocks, TheOpenEditorAddsNoLockAndNoSystemCall)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (the suite runs under Xvfb)";
    Counts closed, open;
    for (const bool editorOpen : { false, true })
    {
        SCOPED_TRACE(editorOpen ? "editor open" : "editor closed");
        realtime::HostedScenario scenario(GetParam(), 0, false, 1);
        ASSERT_TRUE(scenario.loaded()) << scenario.error.toStdString();
        scenario.automateEveryParameter = true;
        float peak = 0.0f;
        // Only the audio thread adds; its join makes the sums visible here.
        (editorOpen ? open : closed) = countEachCall(
            [&](const realtime::Watch& watch) { peak = scenario.runOnAudioThread(watch, editorOpen); });
        EXPECT_TRUE(scenario.error.isEmpty()) << scenario.error.toStdString();
        EXPECT_GT(peak, 0.0f) << "the plug-in must really have processed";
    }
    EXPECT_EQ(closed.systemCalls, 0);
    EXPECT_EQ(open.systemCalls, 0) << "in 184 blocks with the editor open";
    // JUCE's VST3 host hands some changes to the plug-in's controller on the message thread first, so
    // fewer reach the audio thread; that moves its count by up to about 80 either way from run to run
    // (LV2's stays exact). The framework's attachments added about 7,000 here, 40 a block, and 1,500
    // to 2,200 writes to the message queue's pipe; less than one more lock a block is none of ours.
    EXPECT_LT(open.locks - closed.locks, realtime::HostedScenario::kWatchedBlocks)
        << "locks in 184 blocks, editor open " << open.locks << ", closed " << closed.locks;
}

INSTANTIATE_TEST_SUITE_P(Wrappers, HostedAutomationLocks, ::testing::Values("VST3", "LV2"),
                         [](const auto& testInfo) { return std::string(testInfo.param); });

INSTANTIATE_TEST_SUITE_P(Sources, SteadyStateLocks,
                         ::testing::Values(audio_test::kRobotChoice, audio_test::kHarmonyChoice,
                                           audio_test::kMidiChoice, audio_test::kSidechainChoice));
} // namespace
