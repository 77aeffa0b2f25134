#pragma once

// Texts a user types for a parameter and the plain value each must give, the same through the
// editor's value boxes, the host's getValueForText and veska-render's --set. The figures are worked
// out by hand from each parameter's range and display: notes as the display numbers them (C4 is MIDI
// 60, so C5 is 72), choices by item index, units converted (0.05 s is 50 ms).

namespace typedtext
{
struct TypedText
{
    const char* id;
    const char* text;
    float plain;
};

inline constexpr TypedText kCases[] = {
    // Robot Note: 24 (C1) .. 72 (C5).
    { "note", "C5", 72.0f },
    { "note", "C4", 60.0f },
    { "note", "c#4", 61.0f },
    { "note", "60", 60.0f },
    { "note", "C1", 24.0f },
    { "note", "A#3", 58.0f },
    { "note", "eb2", 39.0f },
    // A flat over every letter, the ones that name a white key included: Fb3 is E3, Cb4 is B3.
    { "note", "Ab3", 56.0f },
    { "note", "Bb3", 58.0f },
    { "note", "Cb4", 59.0f },
    { "note", "Db4", 61.0f },
    { "note", "Eb4", 63.0f },
    { "note", "Fb3", 52.0f },
    { "note", "Gb3", 54.0f },
    { "note", "fb2", 40.0f },
    // And the sharps that name a white key: E#3 is F3, B#3 is C4.
    { "note", "E#3", 53.0f },
    { "note", "B#3", 60.0f },
    // Wave: 0 (Saw) .. 100 (Square); "Saw" stands for 0..4.9 and "Square" for 95.1..100.
    { "wave", "Square", 100.0f },
    { "wave", "square", 100.0f },
    { "wave", "Saw/Sq 30", 30.0f },
    { "wave", "saw/sq 72.5", 72.5f },
    { "wave", "30", 30.0f },
    { "wave", "Saw", 0.0f },
    // Decibels.
    { "output", "-6 dB", -6.0f },
    { "output", "-6", -6.0f },
    { "output", "+3dB", 3.0f },
    { "output", "-3.5 db", -3.5f },
    { "output", "-6 db", -6.0f },
    { "output", "24.0 dB", 24.0f },
    // Percentages.
    { "mix", "80%", 80.0f },
    { "mix", "80", 80.0f },
    { "mix", "80 %", 80.0f },
    { "mix", "37.5 %", 37.5f },
    { "width", "150%", 150.0f },
    { "noise", "12.3%", 12.3f },
    { "ensemble", "0", 0.0f },
    { "sibilance", "64%", 64.0f },
    { "resonance", "99.9", 99.9f },
    // Milliseconds, and seconds converted.
    { "attack", "12 ms", 12.0f },
    { "attack", "12ms", 12.0f },
    { "attack", "12", 12.0f },
    { "attack", "2.5 MS", 2.5f },
    { "attack", "0.05 s", 50.0f },
    { "release", "0.5s", 500.0f },
    { "release", "0.1 s", 100.0f },
    { "release", "1 s", 1000.0f },
    { "release", "0.25 sec", 250.0f },
    { "release", "250 ms", 250.0f },
    // Formant, semitones.
    { "formant", "+2 st", 2.0f },
    { "formant", "-12", -12.0f },
    { "formant", "-0.1 st", -0.1f },
    { "formant", "+2.5 st", 2.5f },
    { "formant", "Natural", 0.0f },
    // Choices by name in any letter case, the chord keys' labels, and numeric items by item.
    { "source", "harmony", 1.0f },
    { "source", "ROBOT", 0.0f },
    { "source", "midi", 2.0f },
    { "source", "Sidechain", 3.0f },
    { "source", "MIDI", 2.0f },
    // Choices whose items are words take an index as well, up to the last item.
    { "source", "3", 3.0f },
    { "chord", "2", 2.0f },
    { "chord", "7", 7.0f },
    { "chord", "MAJ", 3.0f },
    { "chord", "maj7", 6.0f },
    { "chord", "M7", 6.0f },
    { "chord", "m7", 7.0f },
    { "chord", "5th", 2.0f },
    { "chord", "minor", 4.0f },
    { "octave", "+1", 3.0f },
    { "octave", "-2", 0.0f },
    { "octave", "0", 2.0f },
    { "bands", "24", 4.0f },
    { "bands", "8", 0.0f },
    { "bands", "32", 5.0f },
    { "octave", "+2", 4.0f },
    // Toggles.
    { "snap", "off", 0.0f },
    { "hold", "On", 1.0f },
    { "gain_match", "on", 1.0f },
    { "compare", "Off", 0.0f },
};
} // namespace typedtext
