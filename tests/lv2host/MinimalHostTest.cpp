#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr uint32_t kBlock = 256;

/** The URID map a host must offer: one number per URI, stable for the run. */
struct UridMap
{
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*>(handle)->ids;
        const auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        const auto id = static_cast<LV2_URID>(ids.size() + 1);
        ids.emplace(uri, id);
        return id;
    }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature{ this, &UridMap::map };
};

/** An empty atom sequence, and room for the plug-in to write one back. */
struct AtomBuffer
{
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
} // namespace

// A host that leaves optional ports unconnected must not make the plug-in read a null buffer.
TEST(MinimalLv2Host, RunsWithOnlyTheMandatoryPortsConnected)
{
    std::unique_ptr<LilvWorld, WorldDeleter> world(lilv_world_new());
    LilvNode* bundle = lilv_new_file_uri(world.get(), nullptr, VESKA_LV2_BUNDLE);
    lilv_world_load_bundle(world.get(), bundle);
    lilv_node_free(bundle);

    LilvNode* uri = lilv_new_uri(world.get(), VESKA_LV2_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uri);
    lilv_node_free(uri);
    ASSERT_NE(plugin, nullptr);

    UridMap urids;
    const LV2_URID atomInt = UridMap::map(&urids, LV2_ATOM__Int);
    const LV2_URID atomFloat = UridMap::map(&urids, LV2_ATOM__Float);
    const int32_t maxBlock = kBlock;
    const float rate = static_cast<float>(kSampleRate);
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
          atomInt, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
          atomInt, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, "http://lv2plug.in/ns/ext/parameters#sampleRate"),
          sizeof(float), atomFloat, &rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature{ LV2_URID__map, &urids.feature };
    const LV2_Feature optionsFeature{ LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options) };
    const LV2_Feature boundedFeature{ LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate(plugin, kSampleRate, features);
    ASSERT_NE(instance, nullptr);

    LilvNode* audioClass = lilv_new_uri(world.get(), LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri(world.get(), LILV_URI_CONTROL_PORT);
    LilvNode* atomClass = lilv_new_uri(world.get(), LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world.get(), LILV_URI_INPUT_PORT);
    LilvNode* optional = lilv_new_uri(world.get(), LV2_CORE__connectionOptional);

    const uint32_t numPorts = lilv_plugin_get_num_ports(plugin);
    std::vector<std::vector<float>> audio;
    std::vector<float> controls(numPorts, 0.0f);
    std::vector<std::unique_ptr<AtomBuffer>> atoms;
    std::vector<float*> audioInputs, audioOutputs;
    const LV2_URID sequenceType = UridMap::map(&urids, LV2_ATOM__Sequence);
    int mandatoryAudioInputs = 0;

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
            mandatoryAudioInputs += isInput ? 1 : 0;
        }
        else if (lilv_port_is_a(plugin, port, controlClass))
        {
            lilv_instance_connect_port(instance, index, &controls[index]);
        }
        else if (lilv_port_is_a(plugin, port, atomClass))
        {
            atoms.push_back(std::make_unique<AtomBuffer>(sequenceType, 8192, !isInput));
            lilv_instance_connect_port(instance, index, atoms.back()->data());
        }
    }
    // The side chain's ports must be mandatory too, or the plug-in would read them unconnected.
    EXPECT_EQ(mandatoryAudioInputs, 4);

    lilv_instance_activate(instance);
    double phase = 0.0;
    bool finite = true;
    float peak = 0.0f;
    for (int block = 0; block < 200; ++block)
    {
        for (uint32_t i = 0; i < kBlock; ++i, phase += 220.0 / kSampleRate)
            for (auto* input : audioInputs)
                input[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * phase));
        for (auto& atom : atoms)
            atom->reset();
        lilv_instance_run(instance, kBlock);
        for (auto* output : audioOutputs)
            for (uint32_t i = 0; i < kBlock; ++i)
            {
                finite = finite && std::isfinite(output[i]);
                peak = std::max(peak, std::abs(output[i]));
            }
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);

    EXPECT_TRUE(finite);
    EXPECT_LE(peak, 1.5f);

    for (auto* node : { audioClass, controlClass, atomClass, inputClass, optional })
        lilv_node_free(node);
}
