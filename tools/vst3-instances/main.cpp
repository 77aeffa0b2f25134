// veska-vst3-instances [--binary FILE] [COUNT...]: opens VST3 instances in one process, wired and
// processing as a host keeps them, and prints what each one costs: the growth of the heap in use
// (glibc's mallinfo2) and of the resident set, per instance, after each COUNT (default 16 64), and
// the number of parameters the host is shown. A first instance is opened before the baseline, so
// the module's one-off set-up (message thread, fonts, statics) is not counted against instances.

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
} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--binary") == 0 && i + 1 < argc)
            vst3Binary = argv[++i];
        else if (std::atoi(argv[i]) > 0)
            counts.push_back(std::atoi(argv[i]));
        else
        {
            std::fprintf(stderr, "usage: %s [--binary FILE] [COUNT...]\n", argv[0]);
            return 2;
        }
    }
    if (counts.empty())
        counts = { 16, 64 };

    if (rawhost::Module::get().factory == nullptr)
    {
        std::fprintf(stderr, "cannot load %s\n", vst3Binary);
        return 1;
    }

    rawhost::HostApplication host;
    std::vector<std::unique_ptr<rawhost::Instance>> instances;
    auto open = [&]
    {
        instances.push_back(std::make_unique<rawhost::Instance>(host, nullptr));
        // One block, so that whatever the first process call sets up is counted too.
        rawhost::ParamChanges none;
        instances.back()->process(none);
        return instances.back()->ready();
    };

    if (!open())
    {
        std::fprintf(stderr, "the first instance did not start\n");
        return 1;
    }
    std::printf("parameters shown to the host: %d\n", instances.front()->controller->getParameterCount());

    malloc_trim(0);
    const double heap0 = heapBytes(), resident0 = residentBytes();
    const size_t baseline = instances.size();
    std::printf("%10s %16s %16s\n", "instances", "heap MiB/inst", "RSS MiB/inst");
    for (const int count : counts)
    {
        while (instances.size() - baseline < size_t(count))
            if (!open())
            {
                std::fprintf(stderr, "instance %zu did not start\n", instances.size());
                return 1;
            }
        const double n = double(instances.size() - baseline);
        std::printf("%10d %16.3f %16.3f\n", count, (heapBytes() - heap0) / n / kMiB,
                    (residentBytes() - resident0) / n / kMiB);
    }
    return 0;
}
