#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** How the pitch shifter stage's level matching sounds through the whole plug-in:
    voices that a user sends in (a spoken phrase, noise bursts, a tremolo, syllables of
    a buzz), renders through the processor on a held note with the knobs set or
    jumping, and the level measurements that compare them the way a loudness meter
    does (10 ms frames, gated at 40 dB under the loudest). Shared by the shifter
    tests and the level figures program. */
namespace ShiftLevelProbe
{
/** A mono voice at its sample rate. */
struct Voice
{
    std::vector<float> samples;
    double sampleRate = 48000.0;
};

/** The spoken phrase of the bundled demo (espeak-ng, "Talk to me, talk to me. I can
    make the synth sing along with every word I say.", 44.1 kHz, peaks at -14 dBFS),
    or its first `seconds` when that is given. */
Voice spokenPhrase (const juce::File& wav, double seconds = 0.0);

/** The voice with white noise added at rmsDb [dBFS], as a microphone in a room adds it. */
Voice withNoiseFloor (Voice voice, double rmsDb, unsigned seed);

/** White noise (amplitude 0.3) in bursts of burstMs every periodMs, silence between. */
std::vector<float> noiseBursts (double sampleRate, double seconds, double burstMs, double periodMs, unsigned seed);

/** White noise (amplitude 0.3) whose amplitude swings at hz between 0.1 and 1 of that (20 dB). */
std::vector<float> tremolo (double sampleRate, double seconds, double hz, unsigned seed);

/** Steady white noise of amplitude 0.3. */
std::vector<float> steadyNoise (double sampleRate, double seconds, unsigned seed);

/** Syllables of a buzz (a 150 Hz vowel, peak 0.5, switched on and off with 2 ms
    ramps): `count` syllables of onMs, offMs apart; `onsets` are their first samples. */
struct Syllables
{
    std::vector<float> samples;
    std::vector<long> onsets;
};
Syllables buzzSyllables (double sampleRate, int count, double onMs, double offMs);

/** Where the syllables of a recorded voice start: frames (10 ms) whose level rises
    above 25 dB under the loudest frame after lying below 40 dB under it within the
    50 ms before, at least 150 ms after the previous onset. */
std::vector<long> voiceOnsets (const std::vector<float>& voice, double sampleRate);

/** A render through the processor: a voice on a note held from the start, the knobs
    in semitones, the level matching on or off, and a knob jump while it plays. */
struct Setup
{
    int note = 57; // A3
    double pitch = 0.0, formant = 0.0;
    bool matching = true;
    double jumpSeconds = -1.0;      // < 0: no jump
    double jumpPitch = 0.0, jumpFormant = 0.0;
    int blockSize = 512;
    std::vector<long> shortNotes; // when given, the note is played at these times for 120 ms each instead of held
};

struct Rendered
{
    std::vector<float> output; // channel 0
    int latency = 0;           // the processor's reported latency [samples]
};

/** Renders `voice` through a freshly prepared processor at the voice's rate. */
Rendered render (const Voice& voice, const Setup& setup);

/** Mean power of each 10 ms frame of `signal`, from sample `from` on. */
std::vector<double> framePowers (const std::vector<float>& signal, double sampleRate, long from = 0);

/** Which frames of `powers` lie within rangeDb of its loudest. */
std::vector<bool> loudFrames (const std::vector<double>& powers, double rangeDb = 40.0);

/** Power mean [dB] of the frames of `powers` that `gate` lets through (all, without one). */
double gatedLevelDb (const std::vector<double>& powers, const std::vector<bool>& gate = {});

/** Frame-by-frame level difference [dB] of `a` against `reference` over the frames
    `gate` lets through. */
std::vector<double> differencesDb (const std::vector<double>& a, const std::vector<double>& reference, const std::vector<bool>& gate);

/** The p-th percentile (0..100) of values, by linear interpolation. */
double percentile (std::vector<double> values, double p);

/** Standard deviation of values. */
double standardDeviation (const std::vector<double>& values);

/** Mean power of `length` samples from `from` (clamped to the signal; 0 for none). */
double meanPower (const std::vector<float>& signal, long from, long length);

/** Mean power [dB] of `length` samples from `from` (clamped to the signal). */
double levelDb (const std::vector<float>& signal, long from, long length);

/** Frames of a render that lie in the gaps between words: the voice, delayed by the
    latency, is more than 50 dB under its loudest frame there and for 50 ms either side. */
std::vector<bool> gapFrames (const std::vector<float>& voice, double sampleRate, int latency, size_t frames);

/** Level [dB] of each syllable's first 40 ms (attack) and of 100 to 240 ms after its
    onset (sustain), in an output where the onsets arrive `latency` samples late. */
struct SyllableLevels
{
    std::vector<double> attack, sustain;
};
SyllableLevels syllableLevels (const std::vector<float>& output, const std::vector<long>& onsets, int latency, double sampleRate);

/** How long [ms] `a` lies more than thresholdDb above `reference`, over the 10 ms
    frames from `first` to before `last` that `gate` lets through. */
double msAbove (const std::vector<double>& a, const std::vector<double>& reference, const std::vector<bool>& gate, double thresholdDb,
                size_t first, size_t last);

/** By how many samples the power envelope (1 ms frames) of `late` lags that of
    `early`, by cross-correlation within +-maximumLag. */
int envelopeLag (const std::vector<float>& early, const std::vector<float>& late, double sampleRate, int maximumLag);
} // namespace ShiftLevelProbe
