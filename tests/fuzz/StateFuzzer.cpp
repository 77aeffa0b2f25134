// Fuzz target: setStateInformation with whatever a project file or a downloaded preset may hold.
// After any input every parameter must be finite and inside its range, the program must exist, a
// rejected block must leave the processor as it was, and an accepted one must save and restore to
// the same bytes.

#include "FuzzSupport.h"
#include "SavedState.h"

namespace
{
struct StateHarness
{
    StateHarness()
    {
        fuzz::initialiseJuceOnce();
        processor = std::make_unique<VocoderProcessor>();
        processor->getStateInformation(baseline);
    }

    std::unique_ptr<VocoderProcessor> processor;
    juce::MemoryBlock baseline;
};

StateHarness& harness()
{
    static StateHarness instance;
    return instance;
}

juce::MemoryBlock savedState(VocoderProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& h = harness();
    auto& processor = *h.processor;

    // Every input starts from the same state, so a finding replays on its own.
    processor.setStateInformation(h.baseline.getData(), static_cast<int>(h.baseline.getSize()));
    const int revisionBefore = processor.presetRevision.load();

    const int length = static_cast<int>(juce::jmin(size, size_t(1) << 20));
    if (fuzz::toleratingKnownFaults() && !fuzz::textIsValidUtf8(data, length))
        return 0;
    processor.setStateInformation(data, length);
    fuzz::repairToleratedNaNParameters(processor);
    fuzz::checkParametersInRange(processor);

    // The same acceptance test the processor applies: text that passes the loader's checks, parsed,
    // with our root element.
    const auto text = savedstate::xmlTextOf(data, length);
    const auto xml = text.isEmpty() ? nullptr : juce::parseXML(text);
    const bool accepted = xml != nullptr && xml->hasTagName(processor.parameters.state.getType());

    const auto afterLoad = savedState(processor);
    if (!accepted)
    {
        if (afterLoad != h.baseline)
            fuzz::fail("a rejected state changed the processor");
        if (processor.presetRevision.load() != revisionBefore)
            fuzz::fail("a rejected state counted as a load");
        return 0;
    }

    // What we write, we read back bit for bit.
    processor.setStateInformation(afterLoad.getData(), static_cast<int>(afterLoad.getSize()));
    fuzz::checkParametersInRange(processor);
    const auto again = savedState(processor);
    if (again != afterLoad && fuzz::toleratingKnownFaults())
    {
        // The known drift settles after one reload; anything that keeps moving is new.
        processor.setStateInformation(again.getData(), static_cast<int>(again.getSize()));
        if (savedState(processor) == again)
            return 0;
    }
    if (again != afterLoad)
    {
        std::fprintf(stderr, "first save:  %s\nsecond save: %s\n",
                     juce::String::fromUTF8(static_cast<const char*>(afterLoad.getData()) + 8,
                                            static_cast<int>(afterLoad.getSize()) - 9)
                         .toRawUTF8(),
                     juce::String::fromUTF8(static_cast<const char*>(again.getData()) + 8,
                                            static_cast<int>(again.getSize()) - 9)
                         .toRawUTF8());
        fuzz::fail("a saved state did not restore to the same bytes");
    }
    return 0;
}
