#include "TestHelpers.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#if JUCE_LINUX
#include <dlfcn.h>
#endif

namespace juce
{
// The platform's single-step message dispatch, built by JUCE on Linux and Windows.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace testing_helpers
{
std::unique_ptr<VocoderProcessor> makePreparedProcessor(double sampleRate, int blockSize)
{
    auto processor = std::make_unique<VocoderProcessor>();
    processor->setPlayConfigDetails(2, 2, sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);
    return processor;
}

void setPlain(juce::AudioProcessor& processor, const juce::String& id, float plain)
{
    for (auto* parameter : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            ranged != nullptr && ranged->getParameterID() == id)
        {
            ranged->setValueNotifyingHost(ranged->convertTo0to1(plain));
            return;
        }
    }
    ADD_FAILURE() << "no parameter " << id;
}

float plainValue(VocoderProcessor& processor, const juce::String& id)
{
    auto* raw = processor.parameters.getRawParameterValue(id);
    return raw != nullptr ? raw->load() : std::numeric_limits<float>::quiet_NaN();
}

juce::File buildDirectory()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable("VESKA_BUILD_DIR", {});
    return dir.isEmpty() ? juce::File() : juce::File(dir);
}

void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

void createWindowManagerAtoms()
{
#if JUCE_LINUX
    static void* display = nullptr; // kept, so the connection and its atoms outlive every test
    if (display != nullptr)
        return;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*)(void*, const char*, int);
    using Flush = int (*)(void*);
    auto* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
    auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr)
        return;
    display = openDisplay(nullptr);
    if (display == nullptr)
        return;
    for (const char* name :
         { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
           "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        internAtom(display, name, 0);
    flush(display);
#endif
}

void withEditor(VocoderProcessor& processor, const std::function<void(juce::AudioProcessorEditor&)>& body)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    body(*editor);
    editor.reset();
}
} // namespace testing_helpers
