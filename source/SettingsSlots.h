#pragma once

#include "Parameters.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

/** The twenty parameters' plain values, in paramid::all order. */
using ParameterValues = std::array<float, paramid::all.size()>;

/** The editor's two settings slots, A and B. The slot in force is the parameters themselves; the
    other one waits here. Kept with the state outside the parameters, so that the host's view of the
    plug-in (twenty parameters, eleven programs) stays what it was. Message thread only. */
struct SettingsSlots
{
    enum Slot
    {
        a = 0,
        b = 1
    };

    int inForce = a;
    /** The values of the slot not in force. */
    ParameterValues other{};

    [[nodiscard]] static juce::String nameOf(int slot) { return slot == b ? "B" : "A"; }
    [[nodiscard]] int otherSlot() const { return inForce == b ? a : b; }

    bool operator==(const SettingsSlots& o) const { return inForce == o.inForce && other == o.other; }
    bool operator!=(const SettingsSlots& o) const { return !(*this == o); }
};
