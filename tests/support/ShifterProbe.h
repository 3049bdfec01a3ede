#pragma once

#include "plugin/PitchShifterStage.h"
#include "plugin/RubberBandLiveShifter.h"

#include <functional>
#include <random>
#include <utility>
#include <vector>

/** Measurements of the pitch and formant shifter stage as a host drives it: any
    sequence of block lengths, knobs moving while audio runs, envelope fidelity
    against the library's own formant-preserving shift. Shared by the shifter tests
    and the shifter's quality benchmark. */
namespace ShifterProbe
{
using Stage = PitchShifterStage<zorvel::RubberBandLiveShifter>;

/** Sanitizer builds run many times slower; they are there for memory and thread
    faults, so the long measurements take fewer cases in them. */
#if defined(ZORVEL_SANITIZED)
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif

/** Knob positions in semitones. */
struct Knobs
{
    double pitch = 0.0, formant = 0.0;
};

/** Knob positions as a function of the time in samples since the run began. */
using KnobPath = std::function<Knobs (long)>;

/** Host block lengths, one call per block. */
using BlockLengths = std::function<int()>;

/** Fixed host blocks of n samples. */
BlockLengths fixedBlocks (int n);

/** Host blocks of random length between 1 and maximum, from a seeded generator. */
BlockLengths varyingBlocks (int maximum, unsigned seed);

/** Runs mono `input` through both channels of a prepared stage in host blocks, the
    knobs read at each block's first sample, and returns channel 0 of the output. */
std::vector<float> run (Stage& stage, const std::vector<float>& input, const KnobPath& knobs, const BlockLengths& blocks);

/** A random sequence of knob moves over `samples` samples: steps and sweeps of
    either knob or both, held or moving for random times, from a seeded generator. */
KnobPath randomMoves (double sampleRate, long samples, unsigned seed);

/** Both knobs swept while noise plays, in host blocks of random length up to a
    maximum: what the audio thread does while a user turns the knobs. Everything it
    needs is allocated at construction, so a run can be counted for allocations. */
class KnobSweep
{
public:
    KnobSweep (int maximumBlock, unsigned seed);

    /** Runs `blocks` more blocks through a prepared stage, the knobs going on from where they were. */
    void run (Stage& stage, int blocks);

private:
    juce::AudioBuffer<float> buffer;
    juce::Random random;
    int maximum;
    long block = 0;
};

/** Formant frequencies [Hz] of a vowel. */
struct Vowel
{
    double f1, f2, f3;
};
inline constexpr Vowel vowelA { 700.0, 1200.0, 2600.0 };
inline constexpr Vowel vowelI { 300.0, 2300.0, 3000.0 };
inline constexpr Vowel vowelU { 320.0, 870.0, 2250.0 };

/** The envelope of the voice-like signal: a harmonic's amplitude at a frequency [Hz]. */
double vowelEnvelope (const Vowel& vowel, double frequencyHz);

/** A voice-like test signal: a harmonic tone at f0 whose harmonics follow the vowel's
    envelope, with a little noise. */
std::vector<float> voiceLike (double sampleRate, long samples, unsigned seed, double f0 = 140.0, const Vowel& vowel = vowelA);

/** Where clicks are put to measure the delay, and where their output is looked for. */
struct ClickPlan
{
    std::vector<long> times;
    int spacing = 0;
};

/** `count` clicks from `first` on, far enough apart for the stage's latency, each at a
    different phase of the shifter's frames so that the shifter's transient placement,
    which depends on that phase, averages out. */
ClickPlan clicks (long first, int count, int latency);

/** Clicks enough for a mean delay within a fraction of a millisecond at a pitch
    [semitones]: a shifted click comes out within about 1 ms of the mean at pitches
    above an octave down, but up to 6 ms either side two octaves down (more with the
    formant moved too), where the stretcher places transients on a coarse grid of
    its frames. */
int clicksFor (double pitchSemitones);

/** Mean delay [samples] of the clicks in `output` (energy centroid within half a
    spacing of time + expectedDelay, less the click's time). */
double meanClickDelay (const std::vector<float>& output, const ClickPlan& plan, int expectedDelay);

/** The delay the stage's output has after the knobs went along `moves` for
    `movingSamples` while a voice-like signal played: the knobs then stay where the
    moves left them, the input falls silent, and clicks (as many as clicksFor() says
    for that pitch) measure the delay. */
double delayAfter (Stage& stage, double sampleRate, const KnobPath& moves, long movingSamples, const BlockLengths& blocks);

/** Level [dB] of each harmonic of f0 between loHz and hiHz in the steady end of a
    signal (Hann-windowed spectra of 2^15 samples averaged over the last 2^17 or what
    there is): the largest bin within a third of f0 of each harmonic, scaled so that a
    sine of amplitude 1 reads 0 dB. */
std::vector<std::pair<double, double>> harmonicLevelsDb (const std::vector<float>& signal, double sampleRate, double f0,
                                                         double loHz, double hiHz);

/** How far a shifted voice-like signal's envelope lies from where it should be, in dB:
    each harmonic's level less the vowel's envelope at `envelopeScale` times less
    frequency (1: the envelope in place), as a curve over frequency smoothed with a
    100 Hz Gaussian, its rms between 200 and 4000 Hz after the mean (a change of level
    alone) is taken out. meanDb, if given, receives that mean. */
double envelopeDistanceDb (const std::vector<float>& output, double sampleRate, double outputF0, const Vowel& vowel,
                           double envelopeScale, double* meanDb = nullptr);

/** A pitch and formant shift of a whole mono signal (ratios). */
using Shift = std::function<std::vector<float> (const std::vector<float>&, double pitchRatio, double formantRatio)>;

/** The stage, freshly prepared at the rate, in 512-sample blocks. */
Shift stageShift (double sampleRate);

/** The library's own real-time formant-preserving pitch shift (RubberBandStretcher,
    real-time, R3 engine, short window, formants preserved, its own pitch scale, and
    its formant scale for a formant ratio other than 1). */
Shift libraryShift (double sampleRate);

/** Mean envelope distance of a shift over three vowels and three voice pitches (110,
    150 and 220 Hz), one and a half seconds each. */
double meanEnvelopeDistanceDb (const Shift& shift, double sampleRate, Knobs knobs);
} // namespace ShifterProbe
