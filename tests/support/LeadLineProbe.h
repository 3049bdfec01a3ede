#pragma once

#include "ShiftLevelProbe.h"

#include <vector>

/** How the pitch shifter stage's level matching sounds on a lead line played through
    the whole plug-in: voices a singer sends in (a sung vowel, steady or in syllables,
    the demo's spoken phrase at any rate), melodies of short notes that jump about,
    played staccato or legato with glide, renders of them at any knob setting, and the
    per-note measurements that compare a render with the same line at pitch 0 (a note's
    body and the whole note, the first frames of a note after another, the level after
    a change between held notes) and with the matching off (how much of the output is
    not the shifter's own times a slow gain). Shared by the lead-line tests and the
    lead-line figures program. */
namespace LeadLineProbe
{
using ShiftLevelProbe::Rendered;
using ShiftLevelProbe::Voice;

/** A sung vowel (/a/ at 196 Hz with a 5.5 Hz vibrato of +-0.5 %, -17 dBFS rms) over a
    microphone's noise floor (-60 dBFS rms). */
Voice sungVowel (double sampleRate, double seconds, unsigned seed = 1);

/** The same vowel in syllables of 4 Hz: 180 ms of sound with 20 ms raised-cosine
    edges, then 70 ms of the noise floor alone. */
Voice vowelSyllables (double sampleRate, double seconds, unsigned seed = 1);

/** The same vowel broken every 0.7 s, from 0.35 s on, by a 150 ms burst of noise
    high-passed at 3 kHz (an "s" or "sh") at the vowel's rms, with 2 ms edges. */
Voice vowelWithNoiseBursts (double sampleRate, double seconds, unsigned seed = 1);

/** The demo's spoken phrase (`wav`: demo/voice.wav, 44.1 kHz) at sampleRate
    (windowed-sinc resampling), or its first `seconds` when that is given. */
Voice spokenPhraseAt (const juce::File& wav, double sampleRate, double seconds = 0.0);

/** A note of the line: MIDI number, note-on and note-off [samples of the input]. */
struct Note
{
    int number = 57;
    long start = 0, end = 0;
};

/** A lead line over `seconds`: notes of 150 to 500 ms from 0.2 s on, each a jump of 1
    to 20 semitones up or down from the last (within A2..F5, the line turning at its
    edges), the jumps and lengths drawn from a seeded generator. Staccato, each note
    is followed by 80 ms of silence; legato, each starts where the last ends. */
std::vector<Note> melody (double sampleRate, double seconds, bool legato, unsigned seed);

/** Notes held one after another without a gap (each note-off and the next note-on
    on the same sample): `numbers` for `seconds` each, from `from` [s] on. */
std::vector<Note> heldNotes (double sampleRate, const std::vector<int>& numbers, const std::vector<double>& seconds, double from = 0.1);

/** How a line is played: its notes, legato (one voice) and glide, the wave shape,
    the knobs in semitones, the level matching on or off, the host's block length. */
struct Performance
{
    std::vector<Note> notes;
    bool legato = false;
    double glideMs = 0.0;
    float waveShape = 0.5f;
    double pitch = 0.0, formant = 0.0;
    bool matching = true;
    int blockSize = 512;
};

/** A setting of the knobs a line is played at [semitones]. */
struct Setting
{
    const char* name;
    double pitch, formant;
};

/** Where the shifter loses or gains level: pitch +-12 and +-24, formant +-12. */
inline constexpr Setting shiftedSettings[] = { { "pitch +12", 12.0, 0.0 },  { "pitch -12", -12.0, 0.0 },  { "pitch +24", 24.0, 0.0 },
                                               { "pitch -24", -24.0, 0.0 }, { "formant +12", 0.0, 12.0 }, { "formant -12", 0.0, -12.0 } };

/** Renders `voice` through a freshly prepared processor at the voice's rate. */
Rendered render (const Voice& voice, const Performance& performance);

/** One note of a render against the same note at pitch 0 [dB], latency compensated:
    its body (from 120 ms after the note-on to its end) and the whole note (from
    10 ms), each the power mean of its 10 ms frames that lie within 20 dB of the
    loudest frame of the line at pitch 0 (the same frames in both renders, as a
    loudness meter gates; a part with less than 20 ms of such frames is not measured
    and reads NaN); the loudest 10 ms frame of its first 150 ms above the louder of
    the two notes at pitch 0 (the frames of the pitch-0 render within 20 ms of it,
    raised by how much louder the last note was than this one, or either note's
    level, whichever is more: `blast`), and above that or the shifter's own output
    times the gain the note settles at, whichever is more (what the gain carried
    over from the last note adds: `added`, given the render with the matching off).
    `bodyAtZero` is the body's level at pitch 0 and `loudestAtZero` the loudest 10 ms
    frame of the line at pitch 0 [dB]. */
struct NoteLevels
{
    double body = 0.0, whole = 0.0, blast = -100.0, added = -100.0, bodyAtZero = -300.0, loudestAtZero = -300.0;
};

/** Measures every note of `notes` in `shifted` against `zero` (and `off`, the same
    render with the matching off, when given). */
std::vector<NoteLevels> compareNotes (const Rendered& shifted, const Rendered& zero, const std::vector<Note>& notes, double sampleRate,
                                      const Rendered* off = nullptr);

/** Mean power [dB] of each frame of frameSeconds of `output` from input time
    `from` [samples] on, latency compensated, for `frames` frames. */
std::vector<double> frameLevelsDb (const Rendered& output, long from, double frameSeconds, int frames, double sampleRate);

/** How much of `on` is not `off` times a gain that holds for 20 ms: one least-squares
    gain per 20 ms window, and the power of what is left against the power of `on`,
    over samples from..to [dB]. */
double residualDb (const std::vector<float>& on, const std::vector<float>& off, long from, long to, double sampleRate);
} // namespace LeadLineProbe
