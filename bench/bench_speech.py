"""The benches' speech voice: espeak-ng (voice "en", 135 words a minute, a fixed text) resampled by sox to
48 kHz mono raw 32-bit floats, the same samples on every run of the same espeak-ng."""

import os
import subprocess

SPEECH_TEXT = ("Welcome to VESKA Vocoder. Sing or speak into the track, and the carrier sings it back to you. "
               "Every band follows the voice as it moves from vowel to vowel, through the hiss of each "
               "consonant and the pauses between the words, the way a singer breathes between phrases.")


def make_speech(scratch):
    """The speech as raw floats in the folder scratch; the path of the file."""
    wav = os.path.join(scratch, "speech.wav")
    raw = os.path.join(scratch, "speech.f32")
    subprocess.run(["espeak-ng", "-v", "en", "-s", "135", "-w", wav, SPEECH_TEXT], check=True)
    subprocess.run(["sox", "-q", wav, "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw",
                    raw], check=True)
    return raw
