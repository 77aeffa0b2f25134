#pragma once

// The built VST3 driven through its own interfaces, without JUCE's hosting in between: what a host
// such as Ardour hands the plug-in and nothing more. Shared by the host-order tests and the instance
// measuring tool. VESKA_VST3_BINARY comes from the build.

#include <juce_audio_processors/juce_audio_processors.h>

// Must be defined before the include below: it makes JUCE's header pull in the VST3 interface
// declarations only, not the SDK's source files.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <pluginterfaces/base/smartpointer.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rawhost
{
using namespace Steinberg;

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

// For objects the plug-in receives as typed pointers. A query for any interface, even the object's
// own, is refused, and the result is nulled so the caller is not left with a stale pointer.
#define VESKA_NO_INTERFACES                                            \
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override \
    {                                                                  \
        *obj = nullptr;                                                \
        return kNoInterface;                                           \
    }

// The points of one parameter within one block, kept in the order they were added.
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
        // An index out of range leaves sampleOffset and value as the caller had them.
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        sampleOffset = points[static_cast<size_t>(index)].first;
        value = points[static_cast<size_t>(index)].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        // The size before the append is the new point's index, so the first point gets 0. Points
        // are neither sorted nor merged by offset: a caller that wants ascending offsets must add
        // them that way.
        index = getPointCount();
        points.emplace_back(sampleOffset, value);
        return kResultOk;
    }

    VESKA_NO_INTERFACES
    VESKA_STATIC_FUNKNOWN

    double lastValue() const { return points.back().second; }

private:
    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

// Serves both directions: tests fill one with set(), and the plug-in fills another through
// addParameterData() while it processes. There is at most one queue per parameter ID.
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
        // A known ID gets its existing queue back, so asking for IDs 7, 9 and 7 gives the indices
        // 0, 1 and 0. Without the search, one parameter could be spread over several queues and
        // process() would report only the last of them.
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

    VESKA_NO_INTERFACES
    VESKA_STATIC_FUNKNOWN

    void set(Vst::ParamID id, double value, int32 sampleOffset = 0)
    {
        // Both indices are only there to satisfy the interface and are dropped. Calling set(7,
        // 0.2, 0) and then set(7, 0.8, 128) gives one queue with two points.
        int32 index = 0, point = 0;
        addParameterData(id, index)->addPoint(sampleOffset, value, point);
    }

    // Instance::process() does not empty its input, so an object reused for the next block sends
    // the same changes again unless this is called first. Queue pointers handed out earlier die
    // here.
    void clear() { queues.clear(); }

private:
    // Held by pointer so that a queue the plug-in is still filling stays where it is when the
    // vector grows.
    std::vector<std::unique_ptr<ParamQueue>> queues;
};

/** The events of one block, as the host passes MIDI notes to the plug-in. */
class EventList : public Vst::IEventList
{
public:
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }

    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kResultFalse;
        e = events[static_cast<size_t>(index)];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent(Vst::Event& e) override
    {
        events.push_back(e);
        return kResultOk;
    }

    VESKA_NO_INTERFACES
    VESKA_STATIC_FUNKNOWN

    void noteOn(int16 channel, int16 pitch, float velocity, int32 sampleOffset = 0)
    {
        // Zeroed first, so the fields not set below, such as bus index and flags, are 0.
        Vst::Event e{};
        e.type = Vst::Event::kNoteOnEvent;
        e.sampleOffset = sampleOffset;
        e.noteOn.channel = channel;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = velocity;
        // In VST3, -1 means the host gives the note no ID, so it is identified by channel and
        // pitch.
        e.noteOn.noteId = -1;
        events.push_back(e);
    }

    // As with the parameter changes, process() leaves the events in place; without this call they
    // play again in the next block.
    void clear() { events.clear(); }

private:
    std::vector<Vst::Event> events;
};

/** The plug-in module, loaded once per process as a host loads it. */
class Module
{
public:
    static Module& get()
    {
        // Built on the first call and shared by every Instance. With no destructor to close the
        // library, the plug-in's code stays loaded until the process ends.
        static Module module;
        return module;
    }

    // Remains null if the library does not load, an entry point is missing or the module's entry
    // function returns false; Instance tests for that.
    IPluginFactory* factory = nullptr;

private:
    Module()
    {
        // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. RTLD_LOCAL
        // keeps the plug-in's symbols from resolving those of libraries loaded afterwards.
        handle = dlopen(VESKA_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using EntryFunction = bool (*)(void*);
        using FactoryFunction = IPluginFactory* (*) ();
        auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(handle, "GetPluginFactory"));
        // The order matters: the entry function gets the library handle and has to succeed before
        // the factory is asked for.
        if (entry != nullptr && getFactory != nullptr && entry(handle))
            factory = getFactory();
    }

    void* handle = nullptr;
};

// The host context passed to initialize() of both component and controller. It gives a name and
// creates no objects for the plug-in.
class HostApplication : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        // The array includes the terminating zero, so the copy writes 14 characters, well within
        // the 128 of String128.
        const char16_t text[] = u"Raw VST3 host";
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
        // The subtraction cannot wrap, because position never passes the end of bytes.
        const auto available = static_cast<int32>(bytes.size() - position);
        // A short read is not an error: with 10 bytes stored and position at 6, a request for 8
        // copies 4. At the end it copies 0 and still returns kResultOk, so the caller must look at
        // numBytesRead.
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
        // Grows only as far as needed: 8 bytes written at position 6 of a 10-byte chunk make it 14
        // long, while 2 bytes written there overwrite in place and keep the rest.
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
        // Clamping holds position between 0 and the size, which read() relies on. In a 10-byte
        // chunk, -4 from the end gives 6, and +5 from the end gives 10 rather than a gap.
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
    // Shared by reading and writing, so after a write the chunk must be rewound before it can be
    // read from the start.
    size_t position = 0;
};

// process() plays exactly this many samples per call, about 5.3 ms at kRate.
constexpr int kBlock = 256;
constexpr double kRate = 48000.0;

/** One block of stereo audio in and out, the voice on the main input and the side chain silent. */
struct Block
{
    // The braces zero all four channels, so a default Block is silence.
    std::array<float, kBlock> left{}, right{}, outLeft{}, outRight{};
};

/** One plug-in instance wired as Ardour wires it: component and controller connected, the
    controller seeded from the component's state, processing on. */
class Instance
{
public:
    /** maxBlock: the largest block the host announces; process() plays kBlock at a time. */
    Instance(HostApplication& hostApp, Vst::IComponentHandler* handler, int32 maxBlock = kBlock)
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
        // From here on, an early return leaves processor null: ready() is then false, and the
        // destructor cleans up only the pointers that were set.
        if (component == nullptr || component->initialize(&hostApp) != kResultOk)
            return;
        TUID controllerId;
        component->getControllerClassId(controllerId);
        factory->createInstance(controllerId, Vst::IEditController::iid,
                                reinterpret_cast<void**>(&controller));
        if (controller == nullptr || controller->initialize(&hostApp) != kResultOk)
            return;
        // Set before the connection and the state transfer, so that anything the controller
        // reports during those steps already reaches the handler.
        if (handler != nullptr)
            controller->setComponentHandler(handler);
        connect();

        Chunk state;
        component->getState(&state);
        // getState() leaves the position behind the last byte written; without the rewind the
        // controller would read 0 bytes.
        state.rewind();
        controller->setComponentState(&state);

        component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        findParameters();
        // The announced maximum must cover what process() sends: a maxBlock of 64 is raised to
        // 256, while 1024 stays as it is.
        startProcessing(std::max(maxBlock, int32(kBlock)));
    }

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    ~Instance()
    {
        if (processor != nullptr)
        {
            // Taking down runs in the reverse order of startProcessing(): processing stops before
            // the component is deactivated, and only then is the interface released.
            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
        }
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            // Each side drops its pointer to the other while both are still alive, before either
            // is terminated below.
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

    // The processor is fetched after component and controller, so testing it covers all three. The
    // size of ids counts distinct titles and leaves out the program parameter.
    bool ready() const { return processor != nullptr && programId != Vst::kNoParamId && ids.size() >= 20; }

    /** A parameter's ID by its title as the host lists it ("Mix", "Bands", ...). */
    Vst::ParamID id(const std::string& title) const
    {
        const auto it = ids.find(title);
        // An unknown title gives kNoParamId, which a caller can test for, instead of adding an
        // entry.
        return it != ids.end() ? it->second : Vst::kNoParamId;
    }

    /** Runs one block with the given input parameter changes and events; returns the plug-in's
        output changes. */
    std::map<Vst::ParamID, double> process(ParamChanges& inputs, Block& audio,
                                           Vst::IEventList* events = nullptr)
    {
        std::array<float, kBlock> sideLeft{}, sideRight{};
        float* mainIn[] = { audio.left.data(), audio.right.data() };
        float* sideIn[] = { sideLeft.data(), sideRight.data() };
        float* mainOut[] = { audio.outLeft.data(), audio.outRight.data() };
        Vst::AudioBusBuffers in[2]{}, out[1]{};
        in[0].numChannels = 2;
        in[0].channelBuffers32 = mainIn;
        in[1].numChannels = 2;
        in[1].channelBuffers32 = sideIn;
        out[0].numChannels = 2;
        out[0].channelBuffers32 = mainOut;

        ParamChanges outputs;
        // The constructor leaves processContext and outputEvents null: the plug-in gets no
        // transport information and nowhere to send events.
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
        data.inputEvents = events;
        processor->process(data);

        std::map<Vst::ParamID, double> changed;
        for (int32 i = 0; i < outputs.getParameterCount(); ++i)
        {
            // The cast holds because ParamChanges creates nothing but ParamQueue objects.
            auto* queue = static_cast<ParamQueue*>(outputs.getParameterData(i));
            // Only the point added last survives: 0.2, 0.5 and 0.9 within the block come back as
            // 0.9. Parameters the plug-in did not report are absent from the map.
            changed[queue->getParameterId()] = queue->lastValue();
        }
        return changed;
    }

    /** One block of silence in and the given changes. */
    std::map<Vst::ParamID, double> process(ParamChanges& inputs)
    {
        // Its output channels are thrown away; use the overload above when the audio matters.
        Block silence;
        return process(inputs, silence);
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
        // Connected only if both sides offer the interface, and then in both directions, since
        // each connect() tells just one side about its peer.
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
            // The program parameter is kept apart from ids, so id() does not find it by title; use
            // programId. If two other parameters share a title, the later one replaces the
            // earlier.
            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                programId = info.id;
            else
                ids[juce::String(juce::CharPointer_UTF16(
                                     reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(info.title)))
                        .toStdString()] = info.id;
        }
    }

    void startProcessing(int32 maxBlock)
    {
        // Two stereo inputs and one stereo output, matching the buffers process() hands over;
        // change both together.
        Vst::SpeakerArrangement inputs[] = { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo };
        Vst::SpeakerArrangement outputs[] = { Vst::SpeakerArr::kStereo };
        processor->setBusArrangements(inputs, 2, outputs, 1);
        component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
        component->activateBus(Vst::kEvent, Vst::kInput, 0, true);
        Vst::ProcessSetup setup{ Vst::kRealtime, Vst::kSample32, maxBlock, kRate };
        // Setup has to come while the component is inactive, because it is where the plug-in
        // learns the rate and largest block to prepare for. Activation follows, and
        // setProcessing() comes last.
        processor->setupProcessing(setup);
        component->setActive(true);
        processor->setProcessing(true);
    }

    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    std::map<std::string, Vst::ParamID> ids;
};

/** The plain values of a fresh saved state, by parameter ID ("mix", "chord", ...). */
inline std::map<juce::String, double> savedPlainValues(Instance& plugin)
{
    Chunk chunk;
    // The chunk needs no rewind here, as its bytes are read directly rather than through the
    // stream. If they do not parse as JUCE's binary XML, the map comes back empty.
    plugin.component->getState(&chunk);
    std::map<juce::String, double> values;
    if (auto xml =
            juce::AudioProcessor::getXmlFromBinary(chunk.bytes.data(), static_cast<int>(chunk.bytes.size())))
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            values[param->getStringAttribute("id")] = param->getDoubleAttribute("value");
    return values;
}
} // namespace rawhost
