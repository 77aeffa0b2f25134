// veska-vst3-instances [--binary FILE] [--juce VST3|LV2] [--block N] [COUNT...]: opens plug-in
// instances in one process, wired and processing as a host keeps them, and prints what each one
// costs: the growth of the heap in use (glibc's mallinfo2) and of the resident set, per instance,
// after each COUNT (default 16 64), and the number of parameters the host is shown. N is the largest
// block the host announces (default 256). By default the VST3 is driven
// through its own interfaces, as Ardour does, so the figures are the plug-in's alone; --juce loads
// the VST3 or the LV2 through JUCE's hosting, which adds the host's own objects for every parameter.
// A first instance is opened before the baseline, so the module's one-off set-up (message thread,
// fonts, statics) is not counted against instances.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

namespace
{
const char* vst3Binary = VESKA_VST3_DEFAULT_BINARY;
}
#define VESKA_VST3_BINARY vst3Binary
#include "HostTestSupport.h"
#include "Vst3RawHost.h"

namespace
{
double heapBytes()
{
    return double(mallinfo2().uordblks);
}

double residentBytes()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

constexpr double kMiB = 1024.0 * 1024.0;

/** Instances of the VST3 driven through its own interfaces. */
class RawVst3
{
public:
    explicit RawVst3(int maxBlockIn)
        : maxBlock(maxBlockIn)
    {
    }

    bool load()
    {
        if (rawhost::Module::get().factory == nullptr)
            std::fprintf(stderr, "cannot load %s\n", vst3Binary);
        return rawhost::Module::get().factory != nullptr;
    }

    bool open()
    {
        instances.push_back(std::make_unique<rawhost::Instance>(host, nullptr, maxBlock));
        // One block, so that whatever the first process call sets up is counted too.
        rawhost::ParamChanges none;
        instances.back()->process(none);
        return instances.back()->ready();
    }

    int parametersShown() const { return instances.front()->controller->getParameterCount(); }
    size_t size() const { return instances.size(); }

private:
    int maxBlock;
    rawhost::HostApplication host;
    std::vector<std::unique_ptr<rawhost::Instance>> instances;
};

/** Instances loaded through JUCE's hosting classes, as a JUCE-based host loads them. */
class JuceHosted
{
public:
    JuceHosted(juce::String formatIn, int maxBlockIn)
        : format(std::move(formatIn))
        , maxBlock(maxBlockIn)
    {
    }

    bool load() { return true; }

    bool open()
    {
        juce::String error;
        auto plugin = loader.load(format, rawhost::kRate, maxBlock, error);
        if (plugin == nullptr)
        {
            std::fprintf(stderr, "%s\n", error.toRawUTF8());
            return false;
        }
        plugin->prepareToPlay(rawhost::kRate, maxBlock);
        juce::AudioBuffer<float> audio(
            std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
            rawhost::kBlock);
        audio.clear();
        juce::MidiBuffer midi;
        plugin->processBlock(audio, midi);
        instances.push_back(std::move(plugin));
        return true;
    }

    int parametersShown() const { return instances.front()->getParameters().size(); }
    size_t size() const { return instances.size(); }

private:
    juce::ScopedJuceInitialiser_GUI gui;
    hosttest::PrivateLv2Home lv2Home;
    hosttest::PluginLoader loader;
    juce::String format;
    int maxBlock;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
};

template <typename Host>
int measure(const std::vector<int>& counts, Host&& host)
{
    if (!host.load() || !host.open())
    {
        std::fprintf(stderr, "the first instance did not start\n");
        return 1;
    }
    std::printf("parameters shown to the host: %d\n", host.parametersShown());

    malloc_trim(0);
    const double heap0 = heapBytes(), resident0 = residentBytes();
    const size_t baseline = host.size();
    std::printf("%10s %16s %16s\n", "instances", "heap MiB/inst", "RSS MiB/inst");
    for (const int count : counts)
    {
        while (host.size() - baseline < size_t(count))
            if (!host.open())
            {
                std::fprintf(stderr, "instance %zu did not start\n", host.size());
                return 1;
            }
        const double n = double(host.size() - baseline);
        std::printf("%10d %16.3f %16.3f\n", count, (heapBytes() - heap0) / n / kMiB,
                    (residentBytes() - resident0) / n / kMiB);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    juce::String juceFormat;
    int maxBlock = rawhost::kBlock;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--binary") == 0 && i + 1 < argc)
            vst3Binary = argv[++i];
        else if (std::strcmp(argv[i], "--juce") == 0 && i + 1 < argc)
            juceFormat = argv[++i];
        else if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
            maxBlock = std::atoi(argv[++i]);
        else if (std::atoi(argv[i]) > 0)
            counts.push_back(std::atoi(argv[i]));
        else
        {
            std::fprintf(stderr, "usage: %s [--binary FILE] [--juce VST3|LV2] [--block N] [COUNT...]\n",
                         argv[0]);
            return 2;
        }
    }
    if (counts.empty())
        counts = { 16, 64 };

    return juceFormat.isEmpty() ? measure(counts, RawVst3{ maxBlock })
                                : measure(counts, JuceHosted{ juceFormat, maxBlock });
}
