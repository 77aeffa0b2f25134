// The built VST3 driven directly through its interfaces, in the orders and under the locks that
// Ardour 7 uses, which JUCE's own hosting does not reproduce:
// - Ardour loads a preset by calling the controller's setParamNormalized on the program parameter
//   while it holds a non-recursive lock that its restartComponent takes too, so a plug-in that
//   answers with a synchronous restartComponent freezes it for good;
// - Ardour restores a session as (a) the remembered program, (b) every saved value, (c) the saved
//   chunk, then resumes processing; the plug-in must end up holding the chunk's values.
// The editor matters: once it is attached through a frame that offers a run loop, the host's thread
// is the plug-in's message thread, and what would otherwise be posted runs inside the host's call.

#include <juce_gui_basics/juce_gui_basics.h>

#include "TestHelpers.h"
#include "Vst3RawHost.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace rawhost;

namespace
{
using Clock = std::chrono::steady_clock;

//==============================================================================
/** The host's run loop, as Ardour offers it to a plug-in view: file descriptors and timers that the
    host's GUI thread services. */
class RunLoop : public Linux::IRunLoop
{
public:
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back({ handler, fd });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                      [&](const auto& h) { return h.handler == handler; }),
                       handlers.end());
        return kResultTrue;
    }

    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        const auto period = std::chrono::milliseconds(std::max<Linux::TimerInterval>(1, ms));
        timers.push_back({ handler, period, Clock::now() + period });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        timers.erase(
            std::remove_if(timers.begin(), timers.end(), [&](const auto& t) { return t.handler == handler; }),
            timers.end());
        return kResultTrue;
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(queried, Linux::IRunLoop::iid)
            || FUnknownPrivate::iidEqual(queried, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VESKA_STATIC_FUNKNOWN

    /** Services the descriptors and timers once, waiting at most a few milliseconds. */
    void runOnce()
    {
        std::vector<pollfd> polled;
        for (const auto& h : handlers)
            polled.push_back({ h.fd, POLLIN, 0 });
        ::poll(polled.data(), polled.size(), 5);

        // A callback may register or unregister handlers: work from copies and check membership.
        const auto readyHandlers = handlers;
        for (size_t i = 0; i < polled.size() && i < readyHandlers.size(); ++i)
            if ((polled[i].revents & POLLIN) != 0 && isRegistered(readyHandlers[i].handler))
                readyHandlers[i].handler->onFDIsSet(readyHandlers[i].fd);

        const auto now = Clock::now();
        const auto dueTimers = timers;
        for (const auto& t : dueTimers)
            if (t.next <= now)
                for (auto& live : timers)
                    if (live.handler == t.handler)
                    {
                        live.next = now + live.period;
                        live.handler->onTimer();
                        break;
                    }
    }

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds period;
        Clock::time_point next;
    };

    bool isRegistered(Linux::IEventHandler* handler) const
    {
        return std::any_of(handlers.begin(), handlers.end(),
                           [&](const auto& h) { return h.handler == handler; });
    }

    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

/** The view's frame: it offers the run loop, so the plug-in's editor runs on the host's thread. */
class PlugFrame : public IPlugFrame
{
public:
    explicit PlugFrame(RunLoop& loopIn)
        : loop(loopIn)
    {
    }

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override
    {
        return view != nullptr && size != nullptr ? view->onSize(size) : kInvalidArgument;
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(queried, IPlugFrame::iid)
            || FUnknownPrivate::iidEqual(queried, FUnknown::iid))
        {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(queried, Linux::IRunLoop::iid))
        {
            *obj = &loop;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VESKA_STATIC_FUNKNOWN

private:
    RunLoop& loop;
};

//==============================================================================
/** Ardour's plug-in lock: taken around a preset load on the GUI thread, and by restartComponent
    when it is not called on the process thread. Not recursive: restartComponent on the thread that
    holds it can never get it. */
class HostLock
{
public:
    void take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        owner = std::this_thread::get_id();
        held = true;
    }

    void give()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            held = false;
        }
        freed.notify_all();
    }

    /** False when the calling thread holds the lock (a deadlock in the real host) or when another
        thread keeps it past the deadline. */
    bool waitUntilFree()
    {
        std::unique_lock<std::mutex> guard(mutex);
        if (held && owner == std::this_thread::get_id())
            return false;
        return freed.wait_for(guard, std::chrono::seconds(10), [this] { return !held; });
    }

private:
    std::mutex mutex;
    std::condition_variable freed;
    bool held = false;
    std::thread::id owner;
};

//==============================================================================
//==============================================================================
/** What the host knows of the plug-in's values, as Ardour keeps them: edits the plug-in reports
    (performEdit, output parameter changes) and values re-read on restartComponent. */
class ComponentHandler : public Vst::IComponentHandler
{
public:
    ComponentHandler(HostLock& lockIn)
        : lock(lockIn)
    {
    }

    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        pendingForProcessor[id] = value;
        return kResultOk;
    }

    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        if ((flags & Vst::kParamValuesChanged) == 0)
            return kResultOk;
        if (!lock.waitUntilFree())
        {
            ++restartsInsideTheHostsLock;
            return kResultFalse;
        }
        ++valueRestarts;
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(queried, Vst::IComponentHandler::iid)
            || FUnknownPrivate::iidEqual(queried, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VESKA_STATIC_FUNKNOWN

    /** Edits the plug-in made that the host passes on to the processor with the next block. */
    std::map<Vst::ParamID, double> takePending()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(pendingForProcessor, {});
    }

    std::atomic<int> valueRestarts{ 0 };
    std::atomic<int> restartsInsideTheHostsLock{ 0 };

private:
    HostLock& lock;
    std::mutex mutex;
    std::map<Vst::ParamID, double> pendingForProcessor;
};

constexpr int kNumPrograms = 11;

/** What the host does between its calls: services its run loop (and the test's own messages). */
template <typename Condition>
bool runHostLoopUntil(RunLoop& loop, Condition done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = Clock::now() + limit;
    while (!done())
    {
        if (Clock::now() > deadline)
            return false;
        loop.runOnce();
        testing_helpers::pumpMessages(1);
    }
    return true;
}

/** A window of the host's that the plug-in's view is embedded in. */
class HostWindow
{
public:
    HostWindow()
    {
        window.setSize(1200, 640);
        window.addToDesktop(0);
        window.setVisible(true);
    }

    void* nativeHandle()
    {
        return window.getPeer() != nullptr ? window.getPeer()->getNativeHandle() : nullptr;
    }

private:
    juce::Component window;
};

/** Normalised values of "Bands" (choice index of 6) and "Width" (0..150 %) in each factory program. */
struct ProgramFigures
{
    int bandsIndex;
    double widthPercent;
};
constexpr std::array<ProgramFigures, kNumPrograms> kProgramFigures{ {
    { 4, 130 },
    { 2, 60 },
    { 3, 100 },
    { 4, 130 },
    { 4, 140 },
    { 2, 90 },
    { 0, 40 },
    { 3, 110 },
    { 5, 150 },
    { 2, 70 },
    { 3, 100 },
} };

class Vst3HostCallOrder : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_NE(Module::get().factory, nullptr) << "the VST3 module did not load";
        if (GetParam() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display (the suite runs under Xvfb)";
    }

    bool editorOpen() const { return GetParam(); }

    /** Opens the plug-in's editor in a host window through a frame that offers the run loop. */
    void openEditor(Instance& plugin)
    {
        view = plugin.controller->createView(Vst::ViewType::kEditor);
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
        view->setFrame(&frame);
        ASSERT_EQ(view->attached(hostWindow.emplace().nativeHandle(), kPlatformTypeX11EmbedWindowID),
                  kResultOk);
        runHostLoopUntil(
            loop, [] { return false; }, std::chrono::milliseconds(200));
    }

    void closeEditor()
    {
        if (view == nullptr)
            return;
        view->removed();
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
        hostWindow.reset();
    }

    void TearDown() override
    {
        closeEditor();
        instance.reset();
    }

    /** A new instance held by the fixture, so that its editor is closed before it goes. */
    Instance& newInstance()
    {
        closeEditor();
        instance.reset();
        return instance.emplace(hostApp, &handler);
    }

    /** Ardour's preset load: the program parameter set on the controller inside the host's lock. */
    void loadProgramAsArdourDoes(Instance& plugin, int program)
    {
        lock.take();
        plugin.controller->setParamNormalized(plugin.programId, program / double(kNumPrograms - 1));
        lock.give();
    }

    HostApplication hostApp;
    HostLock lock;
    ComponentHandler handler{ lock };
    RunLoop loop;
    PlugFrame frame{ loop };
    std::optional<Instance> instance;
    std::optional<HostWindow> hostWindow;
    IPlugView* view = nullptr;
};

TEST_P(Vst3HostCallOrder, APresetLoadedInsideTheHostsLockTellsTheHostAfterwardsAndShowsTheProgram)
{
    auto& plugin = newInstance();
    ASSERT_TRUE(plugin.ready());
    if (editorOpen())
        openEditor(plugin);

    // Every program once, each different from the one before; 0 last, since it is the first one held.
    for (int step = 1; step <= kNumPrograms; ++step)
    {
        const int program = step % kNumPrograms;
        SCOPED_TRACE("program " + std::to_string(program));
        const int restartsBefore = handler.valueRestarts;

        loadProgramAsArdourDoes(plugin, program);
        EXPECT_EQ(handler.restartsInsideTheHostsLock, 0)
            << "restartComponent came inside the host's call: Ardour would wait on its own lock for good";

        ASSERT_TRUE(runHostLoopUntil(loop, [&] { return handler.valueRestarts > restartsBefore; }))
            << "the host was never told that the values changed";
        const auto& figures = kProgramFigures[static_cast<size_t>(program)];
        EXPECT_NEAR(plugin.controller->getParamNormalized(plugin.id("Bands")), figures.bandsIndex / 5.0,
                    1e-6);
        EXPECT_NEAR(plugin.controller->getParamNormalized(plugin.id("Width")), figures.widthPercent / 150.0,
                    1e-6);
        EXPECT_NEAR(plugin.controller->getParamNormalized(plugin.programId), program / 10.0, 1e-6);
    }
}

/** Edits a user makes on top of a program, in hand figures: values no factory program holds. */
struct Edit
{
    const char* title;
    const char* id;
    double normalised;
    double plain;
};

std::array<Edit, 3> editsOnTopOf(int program)
{
    // The chord moves three steps from the program's own (UNISON 0, OCTAVES 1, POWER 2, MAJOR 3,
    // ... MIN7 7), so it always differs; no program has a mix of 37 % or a formant of +1.5 st.
    constexpr std::array<int, kNumPrograms> programChords{ 3, 0, 2, 7, 0, 1, 0, 0, 0, 0, 0 };
    const int chord = (programChords[static_cast<size_t>(program)] + 3) % 8;
    return { { { "Chord", "chord", chord / 7.0, double(chord) },
               { "Mix", "mix", 0.37, 37.0 },
               { "Formant", "formant", (1.5 + 12.0) / 24.0, 1.5 } } };
}

TEST_P(Vst3HostCallOrder, EditsOnTopOfAProgramComeBackWhenTheSessionIsReopenedInArdoursOrder)
{
    for (int program = 1; program < kNumPrograms; ++program)
    {
        SCOPED_TRACE("program " + std::to_string(program));
        const auto edits = editsOnTopOf(program);
        ParamChanges inputs;

        // The session as saved: the program chosen, three values edited by the host, a block played.
        Chunk chunk;
        std::map<Vst::ParamID, double> savedValues;
        {
            Instance saved(hostApp, &handler);
            ASSERT_TRUE(saved.ready());
            loadProgramAsArdourDoes(saved, program);
            saved.process(inputs);
            for (const auto& edit : edits)
            {
                saved.controller->setParamNormalized(saved.id(edit.title), edit.normalised);
                inputs.set(saved.id(edit.title), edit.normalised);
            }
            saved.process(inputs);
            inputs.clear();
            saved.component->getState(&chunk);
            for (int32 i = 0; i < saved.controller->getParameterCount(); ++i)
            {
                Vst::ParameterInfo info{};
                saved.controller->getParameterInfo(i, info);
                if (info.id != saved.programId)
                    savedValues[info.id] = saved.controller->getParamNormalized(info.id);
            }
        }

        // The session reopened.
        auto& reopened = newInstance();
        ASSERT_TRUE(reopened.ready());
        if (editorOpen())
            openEditor(reopened);
        // (a) the remembered program, (b) every saved value, (c) the chunk.
        loadProgramAsArdourDoes(reopened, program);
        for (const auto& [id, value] : savedValues)
        {
            reopened.controller->setParamNormalized(id, value);
            inputs.set(id, value);
        }
        chunk.rewind();
        reopened.component->setState(&chunk);
        chunk.rewind();
        reopened.controller->setComponentState(&chunk);

        // Processing resumes; what the plug-in reports as its own edits the host takes and sends back.
        for (int block = 0; block < 4; ++block)
        {
            const auto reported = reopened.process(inputs);
            inputs.clear();
            for (const auto& [id, value] : reported)
            {
                reopened.controller->setParamNormalized(id, value);
                inputs.set(id, value);
            }
            for (const auto& [id, value] : handler.takePending())
                inputs.set(id, value);
            runHostLoopUntil(
                loop, [] { return false; }, std::chrono::milliseconds(20));
        }

        const auto state = savedPlainValues(reopened);
        for (const auto& edit : edits)
        {
            EXPECT_NEAR(reopened.controller->getParamNormalized(reopened.id(edit.title)), edit.normalised,
                        1e-6)
                << edit.title << " as the host reads it";
            ASSERT_TRUE(state.count(edit.id) == 1) << edit.id << " missing from the saved state";
            EXPECT_NEAR(state.at(edit.id), edit.plain, 1e-4) << edit.id << " in a fresh saved state";
        }
        EXPECT_NEAR(reopened.controller->getParamNormalized(reopened.programId), program / 10.0, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Editor, Vst3HostCallOrder, ::testing::Values(false, true),
                         [](const auto& testInfo) { return testInfo.param ? "Open" : "Closed"; });
} // namespace
