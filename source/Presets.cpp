/*
 * Turns a factory program into pairs of parameter ID and plain value, and writes them into the
 * parameter tree one by one, in the order of the list.
 */
#include "Presets.h"

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
/** Sets a parameter from a plain value as if its control had been moved, telling the host. */
void setPlainValueNotifyingHost(juce::AudioProcessorValueTreeState& state, const char* id, float plain)
{
    // The setter expects a value from 0 to 1, so the parameter's own range converts the plain one
    // first. An ID the tree does not know is skipped.
    if (auto* parameter = state.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}
} // namespace

std::array<PresetValue, 17> plainValuesOf(const Preset& preset)
{
    // Choices and switches become floats as well. Octave -1, as in "Power Vox", gives index 1. The
    // order must be the same for every preset, since PresetBox matches these values by position.
    return { { { paramid::source, static_cast<float>(preset.source) },
               { paramid::chord, static_cast<float>(preset.chord) },
               { paramid::note, preset.note },
               { paramid::bands, static_cast<float>(preset.bands) },
               { paramid::formant, preset.formant },
               { paramid::wave, preset.wave },
               { paramid::noise, preset.noise },
               { paramid::ensemble, preset.ensemble },
               { paramid::octave, static_cast<float>(preset.octave + 2) }, // choice index of -2..+2
               { paramid::attack, preset.attack },
               { paramid::release, preset.release },
               { paramid::sibilance, preset.sibilance },
               { paramid::resonance, preset.resonance },
               { paramid::snap, preset.snap ? 1.0f : 0.0f },
               { paramid::hold, preset.hold ? 1.0f : 0.0f },
               { paramid::mix, preset.mix },
               { paramid::width, preset.width } } };
}

void applyPreset(juce::AudioProcessorValueTreeState& parameters, const Preset& preset)
{
    for (const auto& value : plainValuesOf(preset))
        setPlainValueNotifyingHost(parameters, value.id, value.plain);
}
