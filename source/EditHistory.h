#pragma once

// The editor's undo history. It lives with the processor, so that it outlasts the editor: closing
// and reopening the window in the same session keeps it. A step is a user's edit as the host sees
// one, a gesture (a knob drag, a key, a selector, a typed value, a reset), or a load or switch made
// as one step on purpose. Host automation sets values without a gesture and is never recorded.
// Undo and redo set the values back the way a user's edit does (begin, set, end), on the message
// thread. Not saved with the state.

#include "SettingsSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <bitset>
#include <functional>
#include <optional>
#include <vector>

class VocoderProcessor;

class EditHistory : private juce::AudioProcessorParameter::Listener
{
public:
    /** Steps kept; older ones are dropped. */
    static constexpr int kStepsKept = 500;

    /** Everything a step may set back: the values, the slots and the preset in force. */
    struct Settings
    {
        ParameterValues values{};
        SettingsSlots slots;
        int program = 0;
        /** Empty while no user preset is in force. */
        juce::String userPresetName;
        ParameterValues userPresetValues{};
    };

    explicit EditHistory(VocoderProcessor& processor);
    ~EditHistory() override;

    /** Each false when there is nothing to undo or redo. Message thread only. */
    bool undo();
    bool redo();
    [[nodiscard]] bool canUndo() const { return !stale && manager.canUndo(); }
    [[nodiscard]] bool canRedo() const { return !stale && manager.canRedo(); }
    /** What the next undo or redo would set back ("Mix", "Load Robot Voice"), or empty. */
    [[nodiscard]] juce::String undoName() const { return canUndo() ? manager.getUndoDescription() : ""; }
    [[nodiscard]] juce::String redoName() const { return canRedo() ? manager.getRedoDescription() : ""; }
    [[nodiscard]] int stepsToUndo() const { return stale ? 0 : manager.getUndoDescriptions().size(); }
    /** Forgets every step, from any thread (a state restore): the steps go before the next use. */
    void clear() noexcept { stale = true; }

    /** Runs change (a preset load, an A/B switch) and records what it did as one step named name.
        The gestures inside it make no steps of their own. */
    void recordAsOneStep(const juce::String& name, const std::function<void()>& change);

    /** The processor's settings now. */
    [[nodiscard]] Settings capture() const;
    /** Sets the parameters marked in which to their values in settings, each as a user's edit, and
        with wholeStep the slots and the preset in force too. */
    void apply(const Settings& settings, const std::bitset<paramid::all.size()>& which, bool wholeStep);

private:
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;
    void push(const juce::String& name, Settings before, Settings after,
              const std::bitset<paramid::all.size()>& which, bool wholeStep);
    [[nodiscard]] int slotOf(int parameterIndex) const;
    /** Drops the steps once clear() asked for it. Message thread only. */
    void dropIfCleared();

    VocoderProcessor& processor;
    juce::UndoManager manager{ kStepsKept * 10, kStepsKept };
    std::vector<juce::RangedAudioParameter*> parameters;
    /** Each parameter's value where its open gesture began. */
    std::array<std::optional<float>, paramid::all.size()> gestureStart{};
    /** Set while the history itself or a whole step sets values, whose gestures are not steps. */
    int quiet = 0;
    std::atomic<bool> stale{ false };

    JUCE_DECLARE_NON_COPYABLE(EditHistory)
};
