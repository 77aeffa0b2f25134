// The built VST3 driven directly through its interfaces, in the orders and under the locks that
// Ardour 7 uses, which JUCE's own hosting does not reproduce:
// - Ardour loads a preset by calling the controller's setParamNormalized on the program parameter
//   while it holds a non-recursive lock that its restartComponent takes too, so a plug-in that
//   answers with a synchronous restartComponent freezes it for good;
// - Ardour restores a session as (a) the remembered program, (b) every saved value, (c) the saved
//   chunk, then resumes processing; the plug-in must end up holding the chunk's values.
// The editor matters: once it is attached through a frame that offers a run loop, the host's thread
// is the plug-in's message thread, and what would otherwise be posted runs inside the host's call.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <pluginterfaces/base/smartpointer.h>

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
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

namespace
{
using Clock = std::chrono::steady_clock;

/** One object serves every interface of the host; these live as long as the test, so the counts are
    not ours to keep. */
#define VESKA_STATIC_FUNKNOWN            \
    uint32 PLUGIN_API addRef() override  \
    {                                    \
        return 1;                        \
    }                                    \
    uint32 PLUGIN_API release() override \
    {                                    \
        return 1;                        \
    }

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
class ParamQueue : public Vst::IParamValueQueue
{
public:
    explicit ParamQueue(Vst::ParamID idIn)
        : id(idIn)
    {
    }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }

    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        sampleOffset = points[static_cast<size_t>(index)].first;
        value = points[static_cast<size_t>(index)].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back(sampleOffset, value);
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    VESKA_STATIC_FUNKNOWN

    double lastValue() const { return points.back().second; }

private:
    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

class ParamChanges : public Vst::IParameterChanges
{
public:
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<size_t>(index)].get() : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->getParameterId() == id)
            {
                index = static_cast<int32>(i);
                return queues[i].get();
            }
        index = getParameterCount();
        queues.push_back(std::make_unique<ParamQueue>(id));
        return queues.back().get();
    }

    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    VESKA_STATIC_FUNKNOWN

    void set(Vst::ParamID id, double value)
    {
        int32 index = 0, point = 0;
        addParameterData(id, index)->addPoint(0, value, point);
    }

    void clear() { queues.clear(); }

private:
    std::vector<std::unique_ptr<ParamQueue>> queues;
};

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

//==============================================================================
/** The plug-in module, loaded once per test process as a host loads it. */
class Module
{
public:
    static Module& get()
    {
        static Module module;
        return module;
    }

    IPluginFactory* factory = nullptr;

private:
    Module()
    {
        handle = dlopen(VESKA_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using EntryFunction = bool (*)(void*);
        using FactoryFunction = IPluginFactory* (*) ();
        auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(handle, "GetPluginFactory"));
        if (entry != nullptr && getFactory != nullptr && entry(handle))
            factory = getFactory();
    }

    void* handle = nullptr;
};

class HostApplication : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char16_t text[] = u"Call order host";
        std::copy(std::begin(text), std::end(text), name);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(queried, Vst::IHostApplication::iid)
            || FUnknownPrivate::iidEqual(queried, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VESKA_STATIC_FUNKNOWN
};

/** A state chunk in memory, readable and writable as the host's stream. */
class Chunk : public IBStream
{
public:
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = static_cast<int32>(bytes.size() - position);
        const int32 n = std::max<int32>(0, std::min(numBytes, available));
        std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(n));
        position += static_cast<size_t>(n);
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }

    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* data = static_cast<const char*>(buffer);
        bytes.resize(std::max(bytes.size(), position + static_cast<size_t>(numBytes)));
        std::memcpy(bytes.data() + position, data, static_cast<size_t>(numBytes));
        position += static_cast<size_t>(numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet   ? 0
                          : mode == kIBSeekCur ? static_cast<int64>(position)
                                               : static_cast<int64>(bytes.size());
        position = static_cast<size_t>(std::clamp<int64>(base + pos, 0, static_cast<int64>(bytes.size())));
        if (result != nullptr)
            *result = static_cast<int64>(position);
        return kResultOk;
    }

    tresult PLUGIN_API tell(int64* pos) override
    {
        *pos = static_cast<int64>(position);
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(queried, IBStream::iid)
            || FUnknownPrivate::iidEqual(queried, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VESKA_STATIC_FUNKNOWN

    void rewind() { position = 0; }

    std::vector<char> bytes;

private:
    size_t position = 0;
};

//==============================================================================
constexpr int kNumPrograms = 11;
constexpr int kBlock = 256;

/** One plug-in instance wired as Ardour wires it: component and controller connected, the
    controller seeded from the component's state, processing on. */
class Instance
{
public:
    explicit Instance(HostApplication& hostApp, ComponentHandler& handler)
    {
        auto* factory = Module::get().factory;
        if (factory == nullptr)
            return;
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo(i, &info) == kResultOk
                && std::strcmp(info.category, kVstAudioEffectClass) == 0)
                factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
        }
        if (component == nullptr || component->initialize(&hostApp) != kResultOk)
            return;
        TUID controllerId;
        component->getControllerClassId(controllerId);
        factory->createInstance(controllerId, Vst::IEditController::iid,
                                reinterpret_cast<void**>(&controller));
        if (controller == nullptr || controller->initialize(&hostApp) != kResultOk)
            return;
        controller->setComponentHandler(&handler);
        connect();

        Chunk state;
        component->getState(&state);
        state.rewind();
        controller->setComponentState(&state);

        component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        findParameters();
        startProcessing();
    }

    ~Instance()
    {
        if (processor != nullptr)
        {
            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
        }
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(componentPoint);
            componentPoint->release();
            controllerPoint->release();
        }
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool ready() const { return processor != nullptr && programId != Vst::kNoParamId && ids.size() >= 20; }

    Vst::ParamID id(const juce::String& title) const
    {
        const auto it = ids.find(title);
        return it != ids.end() ? it->second : Vst::kNoParamId;
    }

    /** Runs one block with the given input parameter changes; returns the plug-in's output changes. */
    std::map<Vst::ParamID, double> process(ParamChanges& inputs)
    {
        std::array<float, kBlock> left{}, right{}, sideLeft{}, sideRight{}, outLeft{}, outRight{};
        float* mainIn[] = { left.data(), right.data() };
        float* sideIn[] = { sideLeft.data(), sideRight.data() };
        float* mainOut[] = { outLeft.data(), outRight.data() };
        Vst::AudioBusBuffers in[2]{}, out[1]{};
        in[0].numChannels = 2;
        in[0].channelBuffers32 = mainIn;
        in[1].numChannels = 2;
        in[1].channelBuffers32 = sideIn;
        out[0].numChannels = 2;
        out[0].channelBuffers32 = mainOut;

        ParamChanges outputs;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = kBlock;
        data.numInputs = 2;
        data.numOutputs = 1;
        data.inputs = in;
        data.outputs = out;
        data.inputParameterChanges = &inputs;
        data.outputParameterChanges = &outputs;
        processor->process(data);

        std::map<Vst::ParamID, double> changed;
        for (int32 i = 0; i < outputs.getParameterCount(); ++i)
        {
            auto* queue = static_cast<ParamQueue*>(outputs.getParameterData(i));
            changed[queue->getParameterId()] = queue->lastValue();
        }
        return changed;
    }

    /** The plain values of a fresh saved state, by parameter ID ("mix", "chord", ...). */
    std::map<juce::String, double> savedPlainValues() const
    {
        Chunk chunk;
        component->getState(&chunk);
        std::map<juce::String, double> values;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.bytes.data(),
                                                              static_cast<int>(chunk.bytes.size())))
            for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
                values[param->getStringAttribute("id")] = param->getDoubleAttribute("value");
        return values;
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::ParamID programId = Vst::kNoParamId;

private:
    void connect()
    {
        component->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&componentPoint));
        controller->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect(controllerPoint);
            controllerPoint->connect(componentPoint);
        }
    }

    void findParameters()
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info{};
            controller->getParameterInfo(i, info);
            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                programId = info.id;
            else
                ids[juce::String(juce::CharPointer_UTF16(
                    reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(info.title)))] = info.id;
        }
    }

    void startProcessing()
    {
        Vst::SpeakerArrangement inputs[] = { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo };
        Vst::SpeakerArrangement outputs[] = { Vst::SpeakerArr::kStereo };
        processor->setBusArrangements(inputs, 2, outputs, 1);
        component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
        Vst::ProcessSetup setup{ Vst::kRealtime, Vst::kSample32, kBlock, 48000.0 };
        processor->setupProcessing(setup);
        component->setActive(true);
        processor->setProcessing(true);
    }

    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    std::map<juce::String, Vst::ParamID> ids;
};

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
        return instance.emplace(hostApp, handler);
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
            Instance saved(hostApp, handler);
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

        const auto state = reopened.savedPlainValues();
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
