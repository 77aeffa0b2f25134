#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace
{
struct BinaryRow
{
    const char* format;
    const char* path;
    const char* entryPoint;
};

const BinaryRow kBinaries[] = {
    { "VST3", VESKA_VST3_BINARY, "GetPluginFactory" },
    { "LV2", VESKA_LV2_BINARY, "lv2_descriptor" },
};
} // namespace

// A symbol left undefined (a system codec library not linked, say) only shows when a host loads
// the binary, so resolve every symbol now, as a strict host would.
TEST(PluginBinaries, LoadWithEverySymbolResolved)
{
    for (const auto& row : kBinaries)
    {
        SCOPED_TRACE(row.format);
        void* handle = dlopen(row.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        EXPECT_NE(dlsym(handle, row.entryPoint), nullptr) << row.entryPoint;
        dlclose(handle);
    }
}
