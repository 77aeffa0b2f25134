// Runs a fuzz target's entry function over kept inputs, so the normal build replays the corpus and
// every past finding without libFuzzer. Arguments are files or folders (searched recursively).

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{
int replay(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
    {
        std::fprintf(stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    LLVMFuzzerTestOneInput(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    int replayed = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File path(juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]));
        if (path.isDirectory())
        {
            auto files = path.findChildFiles(juce::File::findFiles, true);
            files.sort();
            for (const auto& file : files)
                if (!file.getFileName().startsWithChar('.'))
                {
                    failures += replay(file);
                    ++replayed;
                }
        }
        else if (path.existsAsFile())
        {
            failures += replay(path);
            ++replayed;
        }
        else
        {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            ++failures;
        }
    }
    std::printf("replayed %d inputs\n", replayed);
    return failures == 0 && replayed > 0 ? 0 : 1;
}
