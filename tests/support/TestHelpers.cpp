// GoogleTest comes before the X11 headers, whose macros (None, Bool, ...) would break it.
#include <gtest/gtest.h>

// JUCE's X11 declarations (its display and the connection's file descriptor) for
// deliverPostedMessages().
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "TestHelpers.h"

#include "PluginProcessor.h"

#include <atomic>
#include <vector>

#if JUCE_LINUX
#include <dlfcn.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <poll.h>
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

bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMilliseconds);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

void deliverPostedMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
#if JUCE_LINUX
    // The queue is first in, first out: once this marker has run, so has everything posted before it.
    // The X connection's callback is left out, since a window event read now could post a new
    // callback behind the marker; events left unread are handled, or ignored, later.
    int windowSystemFd = -1;
    if (auto* windows = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windows->getDisplay())
            windowSystemFd = juce::X11Symbols::getInstance()->xConnectionNumber(display);
    const auto end = juce::Time::getMillisecondCounter() + 30000u;
    while (!*delivered && juce::Time::getMillisecondCounter() < end)
    {
        std::vector<pollfd> others;
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (fd != windowSystemFd)
                others.push_back({ fd, POLLIN, 0 });
        if (poll(others.data(), static_cast<nfds_t>(others.size()), 10) <= 0)
            continue;
        for (const auto& descriptor : others)
            if ((descriptor.revents & POLLIN) != 0)
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(descriptor.fd);
    }
#else
    (void) waitUntil([&delivered] { return delivered->load(); });
#endif
    EXPECT_TRUE(*delivered) << "the posted messages were not delivered";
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
