#include "EditorFixture.h"

#if JUCE_LINUX
#include <dlfcn.h>
#endif

namespace juce
{
// The platform's single-step message dispatch. JUCE builds it on Linux and Windows; modal loops are
// switched off in this project, so MessageManager::runDispatchLoopUntil is not there to call.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace editortest
{

namespace
{
#if JUCE_LINUX
/** JUCE 7 looks up the window-manager atoms (WM_PROTOCOLS, WM_STATE, ...) without creating them and
    then sets window properties under them anyway; on a server without a window manager, such as a
    bare Xvfb, the atoms do not exist and the X error ends the process. They are created here, before
    JUCE opens its own connection, and this connection stays open so that the server keeps them. */
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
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
        if (auto* display = openDisplay(nullptr))
        {
            for (const char* name :
                 { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                   "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                internAtom(display, name, 0);
            flush(display);
        }
    }
};

const WindowManagerAtoms windowManagerAtoms;
#endif
} // namespace

void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

bool haveDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::Image render(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

int brightness(juce::Colour c)
{
    return (c.getRed() + c.getGreen() + c.getBlue()) / 3;
}

void EditorTest::SetUp()
{
    processor = testing_helpers::makePreparedProcessor();
    editor = std::make_unique<VocoderEditor>(*processor);
    editor->stopTimer();
}

void EditorTest::TearDown()
{
    editor.reset();
    processor.reset();
}

void EditorTest::tick(int count)
{
    for (int i = 0; i < count; ++i)
        editor->timerCallback();
}

} // namespace editortest
