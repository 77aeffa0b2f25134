#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class VocoderProcessor;

namespace testing_helpers
{
/** A processor prepared like a host would: stereo in and out, side chain off. */
std::unique_ptr<VocoderProcessor> makePreparedProcessor(double sampleRate = 48000.0, int blockSize = 512);

/** Sets a parameter from its plain (unnormalised) value, telling the host as a control would. */
void setPlain(juce::AudioProcessor& processor, const juce::String& id, float plain);

/** The parameter's plain value as the audio path reads it. */
[[nodiscard]] float plainValue(VocoderProcessor& processor, const juce::String& id);

/** The folder the build put its artefacts in (set by CTest), or an empty string. */
[[nodiscard]] juce::File buildDirectory();

/** Delivers the messages that arrive within the given time (modal loops are off in this project). */
void pumpMessages(int milliseconds);

/** Delivers messages until condition() holds or timeoutMilliseconds have passed, and returns
    condition(). The timeout is only a bound for a stuck run: it returns as soon as the condition holds. */
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 30000);

/** Runs every message posted to the message queue so far, and whatever those post in turn, without
    reading new events from the window system. Afterwards no callback posted earlier is pending, and
    none has been posted by a window event since: a component that posted callbacks holding bare
    pointers to itself can then be deleted. */
void deliverPostedMessages();

/** JUCE 7 looks up the window-manager atoms (WM_PROTOCOLS, WM_STATE, ...) without creating them and
    then sets window properties under them anyway; on a server without a window manager, such as a
    bare Xvfb, the atoms do not exist and the X error ends the process. Creates them on a connection
    that stays open (and reachable) for the whole run. Call before JUCE opens its own connection. */
void createWindowManagerAtoms();

/** Runs body with an open editor of the processor; the editor is deleted afterwards. */
void withEditor(VocoderProcessor& processor, const std::function<void(juce::AudioProcessorEditor&)>& body);
} // namespace testing_helpers
