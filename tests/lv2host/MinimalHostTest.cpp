#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
// Each run processes exactly this many samples, and every audio buffer holds just as many, so a
// longer run would overrun them.
constexpr uint32_t kBlock = 256;

/** The URID map a host must offer: one number per URI, stable for the run. */
struct UridMap
{
    // Static because LV2 calls it through a plain C function pointer; the handle carries the
    // object.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*>(handle)->ids;
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        // Entries are not removed, so size() + 1 is a fresh number each time: the first URI gets
        // 1, the second 2. 0 stays free, as LV2 reserves it for "no URID".
        const auto id = static_cast<LV2_URID>(ids.size() + 1);
        ids.emplace(uri, id);
        return id;
    }

    std::map<std::string, LV2_URID> ids;
    // Holds this object's own address, so a copied or moved UridMap would still hand out the map
    // of the one it came from.
    LV2_URID_Map feature{ this, &UridMap::map };
};

/** An empty atom sequence, and room for the plug-in to write one back. */
struct AtomBuffer
{
    // Counts in 64-bit words because atoms need 8-byte alignment, and rounds up: with the 16-byte
    // sequence header and 8192 bytes of room, (16 + 8192 + 7) / 8 gives 1026 words, or 8208 bytes.
    AtomBuffer(LV2_URID sequence, uint32_t bytes, bool forOutput)
        : storage((sizeof(LV2_Atom_Sequence) + bytes + 7) / 8)
        , sequenceType(sequence)
        , capacity(bytes)
        , output(forOutput)
    {
        reset();
    }

    /** Before each run: an input carries no events, an output offers its whole capacity. */
    void reset()
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(storage.data());
        sequence->atom.type = output ? 0 : sequenceType;
        // The size leaves out the atom header itself, so an input with no events still counts the
        // 8 bytes of unit and pad. On an output the plug-in replaces the capacity with the size it
        // wrote, which is why it has to be set again before the next run.
        sequence->atom.size = output ? capacity : sizeof(LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }

    void* data() { return storage.data(); }

    std::vector<uint64_t> storage;
    LV2_URID sequenceType;
    uint32_t capacity;
    bool output;
};

struct WorldDeleter
{
    void operator()(LilvWorld* world) const { lilv_world_free(world); }
};

/** The plug-in instantiated in a bare lilv world that holds only its bundle, as a strict host does:
    the mandatory ports are connected, the optional ones left alone. */
class MinimalLv2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.reset(lilv_world_new());
        LilvNode* bundle = lilv_new_file_uri(world.get(), nullptr, VESKA_LV2_BUNDLE);
        lilv_world_load_bundle(world.get(), bundle);
        lilv_node_free(bundle);

        LilvNode* uri = lilv_new_uri(world.get(), VESKA_LV2_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uri);
        lilv_node_free(uri);
        ASSERT_NE(plugin, nullptr);

        const LV2_URID atomInt = UridMap::map(&urids, LV2_ATOM__Int);
        const LV2_URID atomFloat = UridMap::map(&urids, LV2_ATOM__Float);
        options = {
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__maxBlockLength),
                                sizeof(int32_t), atomInt, &maxBlock },
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__minBlockLength),
                                sizeof(int32_t), atomInt, &maxBlock },
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0,
                                UridMap::map(&urids, "http://lv2plug.in/ns/ext/parameters#sampleRate"),
                                sizeof(float), atomFloat, &rate },
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        mapFeature = { LV2_URID__map, &urids.feature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        instance = lilv_plugin_instantiate(plugin, kSampleRate, features.data());
        ASSERT_NE(instance, nullptr);

        LilvNode* audioClass = lilv_new_uri(world.get(), LILV_URI_AUDIO_PORT);
        LilvNode* controlClass = lilv_new_uri(world.get(), LILV_URI_CONTROL_PORT);
        LilvNode* atomClass = lilv_new_uri(world.get(), LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri(world.get(), LILV_URI_INPUT_PORT);
        LilvNode* optional = lilv_new_uri(world.get(), LV2_CORE__connectionOptional);

        const uint32_t numPorts = lilv_plugin_get_num_ports(plugin);
        controls.assign(numPorts, 0.0f);
        const LV2_URID sequenceType = UridMap::map(&urids, LV2_ATOM__Sequence);
        audio.reserve(numPorts);
        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
            if (lilv_port_has_property(plugin, port, optional))
                continue; // a strict host leaves these alone
            const bool isInput = lilv_port_is_a(plugin, port, inputClass);
            if (lilv_port_is_a(plugin, port, audioClass))
            {
                audio.emplace_back(kBlock, 0.0f);
                lilv_instance_connect_port(instance, index, audio.back().data());
                (isInput ? audioInputs : audioOutputs).push_back(audio.back().data());
            }
            else if (lilv_port_is_a(plugin, port, controlClass))
            {
                lilv_instance_connect_port(instance, index, &controls[index]);
            }
            else if (lilv_port_is_a(plugin, port, atomClass))
            {
                atoms.push_back(std::make_unique<AtomBuffer>(sequenceType, 8192, !isInput));
                lilv_instance_connect_port(instance, index, atoms.back()->data());
                (isInput ? eventInput : eventOutput) = atoms.back().get();
            }
        }
        for (auto* node : { audioClass, controlClass, atomClass, inputClass, optional })
            lilv_node_free(node);
        lilv_instance_activate(instance);
    }

    void TearDown() override
    {
        // Null when SetUp stopped early. The instance goes here, ahead of the world, which is
        // freed later with the fixture's members.
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    void run()
    {
        for (auto& atom : atoms)
            atom->reset();
        writePatchMessages();
        lilv_instance_run(instance, kBlock);
    }

    /** A patch message for the next run's event input: a patch:Set of a parameter (by its ID) to a
        plain value, or a patch:Get of one parameter or, with no ID, of all of them. */
    struct PatchMessage
    {
        bool get;
        std::string parameter;
        float value;
    };

    void send(const PatchMessage& message) { pending.push_back(message); }

    std::string parameterUri(const std::string& id) const { return std::string(VESKA_LV2_URI) + ":" + id; }

    /** The parameter values the plug-in announced in its last run (patch:Set on its event output),
        by the parameter's IRI. */
    std::map<std::string, float> announcedValues()
    {
        // Reads the buffer left by the last run, so call it before the next one resets it. If a
        // parameter is announced twice in a block, the later value replaces the earlier.
        std::map<std::string, float> values;
        if (eventOutput == nullptr)
            return values;
        const LV2_URID object = UridMap::map(&urids, LV2_ATOM__Object);
        const LV2_URID set = UridMap::map(&urids, LV2_PATCH__Set);
        const LV2_URID property = UridMap::map(&urids, LV2_PATCH__property);
        const LV2_URID value = UridMap::map(&urids, LV2_PATCH__value);
        const LV2_URID atomUrid = UridMap::map(&urids, LV2_ATOM__URID);
        const LV2_URID atomFloat = UridMap::map(&urids, LV2_ATOM__Float);
        const auto* sequence = static_cast<const LV2_Atom_Sequence*>(eventOutput->data());
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type != object)
                continue;
            const auto* body = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (body->body.otype != set)
                continue;
            // lv2_atom_object_get sets a pointer only for a key it finds, so both start as null to
            // show what is missing. The closing 0 ends its argument list.
            const LV2_Atom* key = nullptr;
            const LV2_Atom* number = nullptr;
            lv2_atom_object_get(body, property, &key, value, &number, 0);
            // The types are checked before the casts below; a value that is not a float is
            // skipped, not converted.
            if (key == nullptr || number == nullptr || key->type != atomUrid || number->type != atomFloat)
                continue;
            values[uriOf(reinterpret_cast<const LV2_Atom_URID*>(key)->body)] =
                reinterpret_cast<const LV2_Atom_Float*>(number)->body;
        }
        return values;
    }

    /** Writes the pending patch messages into the event input, as a host's sequence of that run. */
    void writePatchMessages()
    {
        if (eventInput == nullptr || pending.empty())
            return;
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &urids.feature);
        lv2_atom_forge_set_buffer(&forge, static_cast<uint8_t*>(eventInput->data()),
                                  sizeof(LV2_Atom_Sequence) + eventInput->capacity);
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
        for (const auto& message : pending)
        {
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_object(&forge, &objectFrame, 0,
                                  UridMap::map(&urids, message.get ? LV2_PATCH__Get : LV2_PATCH__Set));
            if (!message.parameter.empty())
            {
                lv2_atom_forge_key(&forge, UridMap::map(&urids, LV2_PATCH__property));
                lv2_atom_forge_urid(&forge, UridMap::map(&urids, parameterUri(message.parameter).c_str()));
            }
            if (!message.get)
            {
                lv2_atom_forge_key(&forge, UridMap::map(&urids, LV2_PATCH__value));
                lv2_atom_forge_float(&forge, message.value);
            }
            lv2_atom_forge_pop(&forge, &objectFrame);
        }
        lv2_atom_forge_pop(&forge, &sequenceFrame);
        pending.clear();
    }

    // Searches the map backwards, entry by entry, and returns an empty string for a number that
    // was not handed out.
    std::string uriOf(LV2_URID id) const
    {
        for (const auto& [uri, known] : urids.ids)
            if (known == id)
                return uri;
        return {};
    }

    std::unique_ptr<LilvWorld, WorldDeleter> world;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
    const int32_t maxBlock = kBlock;
    const float rate = static_cast<float>(kSampleRate);
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{}, optionsFeature{}, boundedFeature{};
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    std::vector<std::unique_ptr<AtomBuffer>> atoms;
    AtomBuffer* eventInput = nullptr;
    AtomBuffer* eventOutput = nullptr;
    std::vector<PatchMessage> pending;
    std::vector<float*> audioInputs, audioOutputs;
};
} // namespace

// A host that leaves optional ports unconnected must not make the plug-in read a null buffer.
TEST_F(MinimalLv2Host, RunsWithOnlyTheMandatoryPortsConnected)
{
    // The side chain's ports must be mandatory too, or the plug-in would read them unconnected.
    EXPECT_EQ(audioInputs.size(), 4u);

    // Counted in cycles and carried over from block to block, so the 220 Hz tone has no jump at
    // block edges. The 200 blocks make 51200 samples, a little over a second.
    double phase = 0.0;
    bool finite = true;
    float peak = 0.0f;
    for (int block = 0; block < 200; ++block)
    {
        for (uint32_t i = 0; i < kBlock; ++i, phase += 220.0 / kSampleRate)
            for (auto* input : audioInputs)
                input[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * phase));
        run();
        for (auto* output : audioOutputs)
            for (uint32_t i = 0; i < kBlock; ++i)
            {
                // Kept apart from the peak because std::max(peak, NaN) returns peak, so a NaN
                // would not show there.
                finite = finite && std::isfinite(output[i]);
                peak = std::max(peak, std::abs(output[i]));
            }
    }
    EXPECT_TRUE(finite);
    EXPECT_LE(peak, 1.5f);
}

// The factory presets live in presets.ttl, which the manifest names: a host that loads a preset's
// resource (as lilv, jalv and JUCE's host do) must find its state there and the plug-in must take it.
TEST_F(MinimalLv2Host, LoadsFactoryPresetsFromTheirOwnFile)
{
    struct Expected
    {
        const char* parameter;
        float value;
    };
    struct PresetCase
    {
        const char* suffix;
        const char* label;
        std::vector<Expected> values; // each differs from the case before, so the plug-in announces it
    };
    const PresetCase cases[] = {
        { ":preset6", "Deep Machine", { { "source", 0.0f }, { "note", 36.0f }, { "formant", -5.0f } } },
        { ":preset9",
          "Glass Pad (MIDI)",
          { { "source", 2.0f }, { "note", 60.0f }, { "attack", 12.0f }, { "release", 400.0f } } },
        { ":preset11", "Sidechain Classic", { { "source", 3.0f }, { "note", 48.0f }, { "width", 100.0f } } },
    };
    run(); // the first run may announce the starting values

    for (const auto& preset : cases)
    {
        SCOPED_TRACE(preset.label);
        LilvNode* uri = lilv_new_uri(world.get(), (std::string(VESKA_LV2_URI) + preset.suffix).c_str());
        // Must come before the state is built: it reads the files that the manifest links to the
        // preset, and these hold the state.
        lilv_world_load_resource(world.get(), uri);
        LilvState* state = lilv_state_new_from_world(world.get(), &urids.feature, uri);
        lilv_node_free(uri);
        ASSERT_NE(state, nullptr);
        EXPECT_STREQ(lilv_state_get_label(state), preset.label);
        // No callback for port values is given, so the values reach the plug-in through its own
        // state interface alone.
        lilv_state_restore(state, instance, nullptr, nullptr, 0, features.data());
        lilv_state_free(state);

        // The restored values are announced on the event output, which the plug-in can write only
        // while it runs.
        run();
        const auto values = announcedValues();
        for (const auto& expected : preset.values)
        {
            // The key is the plug-in's URI, a colon and the parameter name, so "note" is looked up
            // as the URI followed by ":note".
            const auto found = values.find(std::string(VESKA_LV2_URI) + ":" + expected.parameter);
            // Stops the test before the iterator is dereferenced if the parameter was not
            // announced.
            ASSERT_NE(found, values.end()) << expected.parameter;
            EXPECT_NEAR(found->second, expected.value, 1e-3f) << expected.parameter;
        }
    }
}

namespace
{
struct PlainValue
{
    const char* parameter;
    float value;
};

// A new instance holds factory preset 0, "Auto Harmony Choir", and the defaults of the three
// output-side parameters that presets leave alone; plain values, choices as item indices.
const std::vector<PlainValue> kNewInstanceValues = {
    { "source", 1.0f },     { "chord", 3.0f },  { "note", 48.0f },      { "bands", 4.0f },
    { "formant", 2.0f },    { "wave", 10.0f },  { "noise", 5.0f },      { "ensemble", 60.0f },
    { "octave", 2.0f },     { "attack", 3.0f }, { "release", 90.0f },   { "sibilance", 30.0f },
    { "resonance", 40.0f }, { "snap", 1.0f },   { "hold", 0.0f },       { "mix", 80.0f },
    { "width", 130.0f },    { "output", 0.0f }, { "gain_match", 0.0f }, { "compare", 0.0f },
};

/** kNewInstanceValues with some of them replaced. */
std::vector<PlainValue> newInstanceValuesWith(const std::vector<PlainValue>& changes)
{
    auto values = kNewInstanceValues;
    for (const auto& change : changes)
        for (auto& value : values)
            if (std::string(value.parameter) == change.parameter)
                value.value = change.value;
    return values;
}
} // namespace

// A host learns the plug-in's values only from the patch:Set messages (atom:Float) on its output
// port: the plug-in sent a value only when it changed and ignored the patch:Get a host sends when
// it opens its controls (Ardour 7 does), so a host knew no value before the first change.
class Lv2ValueAnnouncements : public MinimalLv2Host
{
protected:
    void expectAnnounced(const std::vector<PlainValue>& expected)
    {
        const auto values = announcedValues();
        EXPECT_EQ(values.size(), expected.size());
        for (const auto& parameter : expected)
        {
            SCOPED_TRACE(parameter.parameter);
            const auto found = values.find(parameterUri(parameter.parameter));
            if (found == values.end())
                ADD_FAILURE() << "not announced";
            else
                EXPECT_NEAR(found->second, parameter.value, 1e-3f);
        }
    }
};

TEST_F(Lv2ValueAnnouncements, FirstRunSendsEveryValue)
{
    run();
    expectAnnounced(kNewInstanceValues);
    run();
    EXPECT_TRUE(announcedValues().empty()) << "only changes after the first run";
}

// Ardour's first run, which measures the latency, hands the event output 8 bytes: no room for a
// single message, and the values must come in the next run instead of being lost.
TEST_F(Lv2ValueAnnouncements, ValuesThatFindNoRoomComeInTheNextRun)
{
    ASSERT_NE(eventOutput, nullptr);
    const uint32_t fullCapacity = eventOutput->capacity;
    eventOutput->capacity = 8;
    run();
    EXPECT_TRUE(announcedValues().empty());
    eventOutput->capacity = fullCapacity;
    run();
    expectAnnounced(kNewInstanceValues);
}

TEST_F(Lv2ValueAnnouncements, PatchGetIsAnsweredWithTheValuesInForce)
{
    run();
    // The host's own values are not echoed back to it.
    send({ false, "mix", 55.0f });
    send({ false, "output", -6.0f });
    send({ false, "hold", 1.0f });
    run();
    EXPECT_TRUE(announcedValues().empty());

    struct GetCase
    {
        const char* name;
        const char* property; // empty: every parameter
        std::vector<PlainValue> expected;
    };
    const GetCase cases[] = {
        { "every parameter", "",
          newInstanceValuesWith({ { "mix", 55.0f }, { "output", -6.0f }, { "hold", 1.0f } }) },
        { "one parameter", "mix", { { "mix", 55.0f } } },
        { "another one", "width", { { "width", 130.0f } } },
    };
    for (const auto& getCase : cases)
    {
        SCOPED_TRACE(getCase.name);
        send({ true, getCase.property, 0.0f });
        run();
        expectAnnounced(getCase.expected);
        run();
        EXPECT_TRUE(announcedValues().empty()) << "answered once";
    }
}

// A host restoring a project loads the saved state into the running plug-in: every value is sent
// again, the ones that did not change too, as the host may have shown others meanwhile.
TEST_F(Lv2ValueAnnouncements, StateLoadSendsEveryValue)
{
    run();
    send({ false, "mix", 25.0f });
    send({ false, "chord", 6.0f });
    run();
    LilvState* saved = lilv_state_new_from_instance(
        plugin, instance, &urids.feature, nullptr, nullptr, nullptr, nullptr,
        [](const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; }, nullptr, 0,
        features.data());
    ASSERT_NE(saved, nullptr);

    send({ false, "mix", 70.0f });
    run();
    lilv_state_restore(saved, instance, nullptr, nullptr, 0, features.data());
    lilv_state_free(saved);
    run();
    expectAnnounced(newInstanceValuesWith({ { "mix", 25.0f }, { "chord", 6.0f } }));
}
