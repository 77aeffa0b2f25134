/*
 * Turns edits of the processor's settings into undo steps. A parameter gesture leaves its starting
 * value behind and, when it ends on another value, becomes a step for that one parameter;
 * recordAsOneStep instead captures the settings on both sides of a callback and records what
 * differs. Both routes end in push, and the undo manager later calls back through Step into apply.
 * The `quiet` count is raised while a callback or apply runs, so gestures arriving then do not
 * become steps of their own.
 */
#include "EditHistory.h"

#include "PluginProcessor.h"

namespace
{
using Which = std::bitset<paramid::all.size()>;

/** One step: the settings before and after it, and the parameters it changed. */
class Step final : public juce::UndoableAction
{
public:
    Step(EditHistory& h, EditHistory::Settings beforeIn, EditHistory::Settings afterIn, const Which& whichIn,
         bool wholeStepIn)
        : history(h)
        , before(std::move(beforeIn))
        , after(std::move(afterIn))
        , which(whichIn)
        , wholeStep(wholeStepIn)
    {
    }

    bool perform() override
    {
        // The first perform is the recording of an edit already made.
        if (std::exchange(recorded, false))
            return true;
        // Reached only on redo, since push's own perform used up `recorded`.
        history.apply(after, which, wholeStep);
        return true;
    }

    bool undo() override
    {
        history.apply(before, which, wholeStep);
        return true;
    }

private:
    EditHistory& history;
    // Both are full captures, but without `wholeStep` only the values marked in `which` are
    // written back.
    EditHistory::Settings before, after;
    Which which;
    bool wholeStep;
    bool recorded = true;
};

/** True on the message thread; the framework's own test here does not lock. */
bool onMessageThread()
{
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages != nullptr && messages->isThisTheMessageThread();
}
} // namespace

EditHistory::EditHistory(VocoderProcessor& p)
    : processor(p)
{
    for (const char* id : paramid::all)
    {
        auto* parameter = processor.parameters.getParameter(id);
        jassert(parameter != nullptr);
        // Filled in the order of paramid::all, so one slot number indexes `parameters`, `values`,
        // `gestureStart` and the bits of Which alike.
        parameters.push_back(parameter);
        parameter->addListener(this);
    }
}

EditHistory::~EditHistory()
{
    for (auto* parameter : parameters)
        parameter->removeListener(this);
}

int EditHistory::slotOf(int parameterIndex) const
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getParameterIndex() == parameterIndex)
            return (int) i;
    return -1;
}

void EditHistory::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    // Gestures are the editor's, on the message thread; any other caller is no user of this editor.
    if (quiet > 0 || !onMessageThread())
        return;
    const int slot = slotOf(parameterIndex);
    if (slot < 0)
        return;
    auto& start = gestureStart[(size_t) slot];
    const float now = processor.parameters.getRawParameterValue(paramid::all[(size_t) slot])->load();
    if (gestureIsStarting)
    {
        start = now;
        return;
    }
    // An end has no start when the start came while `quiet` was raised or dropIfCleared has since
    // emptied the starts.
    if (!start)
        return;
    const float was = *start;
    start.reset();
    if (was == now)
        return;

    auto after = capture();
    // The edit is already in force, so the earlier state is rebuilt from the later one: for a move
    // from 0.2 to 0.5, `after` holds 0.5 and `before` is the same capture with 0.2 in this slot.
    auto before = after;
    before.values[(size_t) slot] = was;
    Which which;
    which.set((size_t) slot);
    push(parameters[(size_t) slot]->getName(64), std::move(before), std::move(after), which, false);
}

void EditHistory::recordAsOneStep(const juce::String& name, const std::function<void()>& change)
{
    auto before = capture();
    {
        const juce::ScopedValueSetter<int> silence(quiet, quiet + 1);
        change();
    }
    auto after = capture();
    Which which;
    for (size_t i = 0; i < which.size(); ++i)
        which.set(i, before.values[i] != after.values[i]);
    // A change of slots, program or preset name alone still makes a step, with no bit set in
    // `which`.
    const bool nothingChanged = which.none() && before.slots == after.slots && before.program == after.program
                                && before.userPresetName == after.userPresetName;
    if (!nothingChanged)
        push(name, std::move(before), std::move(after), which, true);
}

void EditHistory::push(const juce::String& name, Settings before, Settings after, const Which& which,
                       bool wholeStep)
{
    // Must come before the new step is added, or a pending clear would later wipe that step too.
    dropIfCleared();
    manager.beginNewTransaction(name);
    manager.perform(new Step(*this, std::move(before), std::move(after), which, wholeStep));
    // Closed at once, so that the next edit is a step of its own.
    manager.beginNewTransaction();
}

bool EditHistory::undo()
{
    dropIfCleared();
    return manager.undo();
}

bool EditHistory::redo()
{
    dropIfCleared();
    return manager.redo();
}

void EditHistory::dropIfCleared()
{
    // Reading and resetting in one exchange means a request raised during the clearing is kept for
    // the next call.
    if (stale.exchange(false))
    {
        manager.clearUndoHistory();
        gestureStart = {};
    }
}

EditHistory::Settings EditHistory::capture() const
{
    Settings s;
    for (size_t i = 0; i < paramid::all.size(); ++i)
        s.values[i] = processor.parameters.getRawParameterValue(paramid::all[i])->load();
    s.slots = processor.slots;
    s.program = processor.getCurrentProgram();
    if (processor.userPresetIsInForce())
    {
        s.userPresetName = processor.userPreset.name;
        s.userPresetValues = processor.userPreset.values;
    }
    return s;
}

void EditHistory::apply(const Settings& settings, const Which& which, bool wholeStep)
{
    const juce::ScopedValueSetter<int> silence(quiet, quiet + 1);
    for (size_t i = 0; i < parameters.size(); ++i)
        if (which.test(i))
            processor.setValueAsUserEdit(*parameters[i], settings.values[i]);
    // A gesture's step ends here and leaves the current slots and program alone.
    if (!wholeStep)
        return;
    {
        const juce::ScopedLock lock(processor.editorStateLock);
        processor.slots = settings.slots;
    }
    processor.setPresetInForce(settings.program, settings.userPresetName, settings.userPresetValues);
}
