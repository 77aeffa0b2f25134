/*
 * Applies one factory program by pushing its fields one after another through the same setter,
 * which scales plain values to the 0 to 1 form hosts use.
 */
#include "Presets.h"

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
/** Sets a parameter from a plain value as if its control had been moved, telling the host. */
void setPlainValueNotifyingHost(juce::AudioProcessorValueTreeState& state, const char* id, float plain)
{
    // An id the state does not know gives null and is skipped, so the remaining values still go
    // out.
    if (auto* parameter = state.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}
} // namespace

// The stored octave is shifted up by 2 before it is sent: -1 goes out as 1, and +2 as 4. Switches
// go out as 1 or 0.
void applyPreset(juce::AudioProcessorValueTreeState& parameters, const Preset& preset)
{
    auto set = [&parameters](const char* id, float plain)
    { setPlainValueNotifyingHost(parameters, id, plain); };

    set(paramid::source, static_cast<float>(preset.source));
    set(paramid::chord, static_cast<float>(preset.chord));
    set(paramid::note, preset.note);
    set(paramid::bands, static_cast<float>(preset.bands));
    set(paramid::formant, preset.formant);
    set(paramid::wave, preset.wave);
    set(paramid::noise, preset.noise);
    set(paramid::ensemble, preset.ensemble);
    set(paramid::octave, static_cast<float>(preset.octave + 2));
    set(paramid::attack, preset.attack);
    set(paramid::release, preset.release);
    set(paramid::sibilance, preset.sibilance);
    set(paramid::resonance, preset.resonance);
    set(paramid::snap, preset.snap ? 1.0f : 0.0f);
    set(paramid::hold, preset.hold ? 1.0f : 0.0f);
    set(paramid::mix, preset.mix);
    set(paramid::width, preset.width);
}
