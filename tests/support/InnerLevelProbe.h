#pragma once

#include "ShiftLevelProbe.h"

#include <vector>

/** What the pitch shifter stage's level matching does to the sounds inside a held
    note, through the whole plug-in: a voice whose sounds the shifter loses
    differently from one another (the vowels of a high note much more than the
    consonants, the noise and the quiet between words), held on a note at a knob
    setting, measured frame by frame against the same note at pitch 0 and against
    the shifter's own output (the matching off). Shared by the shifter tests and the
    level figures program. */
namespace InnerLevelProbe
{
using ShiftLevelProbe::Rendered;
using ShiftLevelProbe::Voice;

/** The voices: a text-to-speech phrase thick with s-sounds and plosives
    (tests/data/sibilants.wav), the demo's spoken phrase (demo/voice.wav), both over
    a microphone's noise floor (-50 dBFS rms), and a sung vowel broken every 0.7 s by
    a 150 ms burst of high-passed noise at its rms. */
enum class VoiceKind
{
    sibilants,
    demo,
    vowelBursts
};

const char* nameOf (VoiceKind kind);

/** A voice as it goes in (`heard`), and without the noise floor (`clean`), which
    tells where the gaps between words are (`hasGaps`: the phrases). */
struct TestVoice
{
    Voice heard, clean;
    bool hasGaps = false;
};

/** The voice at sampleRate, its first `seconds` when that is given. */
TestVoice make (VoiceKind kind, double sampleRate, double seconds = 0.0);

/** A shifted render's figures against pitch 0 [dB]:
    - over6, worst: of the 5 ms frames within 30 dB of the loudest frame at pitch 0,
      the share (0..1) more than 6 dB over the reference, and the most over it;
      the reference is the louder of the frame at pitch 0 and with the matching off
      (pitch 0 alone where no render with the matching off is given);
    - loudMean: the power mean of the 5 ms frames within 20 dB of the loudest at
      pitch 0, against the same frames at pitch 0;
    - wander: the standard deviation of the 10 ms frames' level difference against
      pitch 0, over those within 40 dB of its loudest, from 0.5 s on;
    - gaps: the power mean of the gaps between words (10 ms frames) against the same
      at pitch 0; NaN for a voice without gaps. */
struct Figures
{
    double over6 = 0.0, worst = -100.0, loudMean = 0.0, wander = 0.0, gaps = 0.0;
};

Figures measure (const Rendered& shifted, const Rendered& zero, const Rendered* off, const TestVoice& voice);
} // namespace InnerLevelProbe
