#pragma once

#include <cstdint>
#include <vector>

/** Keeps the pitch shifter's output at the level of its input, note by note.

    A formant-preserving shift estimates the voice's spectral envelope and moves the
    harmonics under it. For a high note the harmonics lie so far apart that the
    estimate sinks between them, and a shifted high note comes out 10 to 40 dB
    quieter than the same note unshifted, while a low one keeps its level or gains a
    few decibels. What the shifter loses belongs to the note and the knobs: it stands
    still while a note is held and jumps when the note or a knob changes. This
    measures it where it stands still, and scales the output by a gain that undoes it.

    The gain is the square root of the ratio of two sums over the same stretch of
    time: the power of what went into the shifter (delayed by the stage's latency, so
    that it lines up with the output) and the power of what came out, both from where
    the current note's loss began. Where the shifter only scales, the two sums keep
    their ratio whatever the voice does, so the gain is blind to the voice's own
    dynamics (its attacks, its syllables and the quiet between its words come out as
    the shifter makes them), and it moves ever less as the sums grow: on a held note
    the output is the shifter's own times a gain that stands all but still, with no
    ripple at the period of a low note. The sums forget over a few seconds, so a long
    note follows a voice that changes its sound. Where the shifter keeps the level
    (pitch and formant at 0) the gain is exactly 1.

    The processor says where notes start and stop (notesChange()), the stage when the
    knobs move (knobsMoved()). Such a change is carried through the latency and, when
    it reaches the output, starts a spell of 70 ms (a knob move's 50 ms earlier, since
    the shifter applies it to the input it already holds; a glide's spell lasts the
    glide longer) in which the shifter's output passes from the old loss to the new
    one. During the spell, and until the new note has given 50 ms of sound after it,
    the gain follows the ratio of the input's envelope to the output's: the largest
    power over the last 25 ms (longer than the period of any note down to A1) of the
    power smoothed over 1.5 ms, which rises with the output at once and holds over a
    waveform's period. It learns only while the input lies within 10 dB of its recent
    peak (not from the quiet between syllables) and the output's envelope is not
    still arriving (a sudden rise against its 1 ms smoothing), and what a fall into
    quiet taught is dropped again, since the shifter lets a tail out late. Then the
    sums, started afresh from there, take over: they leave out the onset of the note's
    sound, whose loss is not that of what follows (a word's first consonant against
    its vowel), and a short note sung into is heard at the level of its steady part.

    Two limits keep the output from blasting. From a change until 60 ms of the new
    note's sound are through, where the gain may still be the last note's, the gain
    puts the output's envelope at most at the input's (taken 4 ms ahead, as the
    shifter places an onset up to 4 ms early) and the output's bare
    peaks at most 3 dB over the input's, so a rise of the output is caught within a
    sample; this may take the output under the shifter's own level. At all times a
    boost keeps the output's power smoothed twice over 10 ms within 10 dB of the
    input's, never under 1: a sound the shifter loses much less of than the note's
    loud parts (a word's decaying end) does not stand out by more, while the
    ordinary spread of the loss between a phrase's sounds is left to the average.

    A sample whose power reaches powerCap (+40 dBFS) is out of any range the voice
    has: from 30 ms before it reaches the output (the shifter smears it over its
    frames, before it as well) until 150 ms after the last such output sample the
    measurements and the gain stand still, and it is never amplified.

    Thread rules: prepare() allocates; reset() and the other calls neither allocate
    nor lock. */
class ShiftLevelMatch
{
public:
    /** The gain stays within 1 / maximumGain .. maximumGain (+-42 dB). */
    static constexpr float maximumGain = 128.0f;

    /** Power added to every measurement, so that silence divides by no zero (-90 dBFS rms). */
    static constexpr float powerFloor = 1.0e-9f;

    /** A sample whose power reaches this (a sample of 100, +40 dBFS) is out of any
        range the voice has: it counts as this much, is never amplified, and the
        measurements stand still until it and the shifter's ringing after it are gone. */
    static constexpr float powerCap = 1.0e4f;

    /** Sizes the delays for `delaySamples` (the stage's latency) at sampleRate, for
        calls of up to maximumCount samples; then reset(). */
    void prepare (double sampleRate, int delaySamples, int maximumCount);

    /** Back to a gain of 1 with nothing measured, for a shifter that keeps the level. */
    void reset() noexcept;

    /** The notes change (one starts or stops) at the input sample `ahead` samples
        after the last one taken (0: the next one), and glide on for spanSamples. */
    void notesChange (int ahead, int spanSamples) noexcept;

    /** The knobs have moved, for the input from `ahead` samples after the last one
        taken on (negative: already taken); `levelKept` says whether the shifter keeps
        the level at the new setting (both ratios 1). */
    void knobsMoved (int ahead, bool levelKept) noexcept;

    /** Takes `count` (at most the prepared maximum) input samples of the first `channels`
        channels, before the shifter sees them. */
    void takeInput (const float* const* channelData, int channels, int start, int count) noexcept;

    /** Scales `count` output samples of the first `channels` channels, which leave the
        shifter at the time the input samples passed to takeInput() just before went in. */
    void applyToOutput (float* const* channelData, int channels, int start, int count) noexcept;

    /** The gain as after the last output sample, before the limits. */
    float getGain() const noexcept { return gain; }

private:
    /** A change waiting to reach the output. */
    struct Mark
    {
        std::int64_t time = 0; // output sample at which its spell starts
        int span = 0;          // the spell's length [samples]
        int kept = -1;         // a knob move to a setting that keeps the level (1) or not (0); a note change (-1)
    };

    /** The largest value pushed over the last `length` samples: a ring of the
        candidates, each smaller than the one before. */
    struct SlidingMaximum
    {
        void prepare (int windowLength);
        void clear() noexcept;
        float push (float value, std::int64_t time) noexcept;

        std::vector<float> values;
        std::vector<std::int64_t> times;
        int head = 0, count = 0, length = 1;
    };

    void addMark (const Mark& mark) noexcept;
    void clearEnvelopes() noexcept;
    void startSpell (const Mark& mark) noexcept;
    void updateGain() noexcept;

    // The delayed input's power per sample, a ring of delay + maximumCount + 1.
    std::vector<float> inputPowers;
    int delay = 0, lead = 0, warning = 0, writeIndex = 0;
    std::int64_t outputCount = 0, inputCount = 0;

    // Changes on their way to the output, in time order.
    std::vector<Mark> marks;
    int markHead = 0, markCount = 0;

    // Lengths [samples] and smoothing coefficients.
    int noteSpell = 0, knobSpell = 0, knobLead = 0, enoughSamples = 0, limitedSamples = 0, overloadSamples = 0, untilUpdate = 0;
    float fastCoefficient = 0.0f, slowCoefficient = 0.0f, heldCoefficient = 0.0f, envelopeCoefficient = 0.0f;
    float steepCoefficient = 0.0f, releaseCoefficient = 0.0f, gainCoefficient = 0.0f, peakFall = 1.0f;
    double forgetting = 1.0;

    // The input's power smoothed twice quickly and slowly (how loud it is, whether it
    // falls), and both powers smoothed twice for the limit on boosts.
    float fastIn1 = 0.0f, fastIn = 0.0f, slowIn1 = 0.0f, slowIn = 0.0f;
    float heldIn1 = 0.0f, heldIn = 0.0f, heldOut1 = 0.0f, heldOut = 0.0f;

    // The envelopes after a change: the input's (as it lines up with the output, and
    // a lead ahead), the output's and its lagging copy, the bare powers' peaks.
    float envelopeIn = 0.0f, envelopeAhead = 0.0f, envelopeOut = 0.0f, lateOutputEnvelope = 0.0f;
    SlidingMaximum inputEnvelope, aheadEnvelope, outputEnvelope, aheadPeaks, outputPeaks;
    float envelopeRatio = 1.0f;  // the input's envelope over the output's
    float changeLimit = 1.0e30f; // the square of the gain the limit after a change allows

    // The sums since the current loss began.
    double sumIn = 0.0, sumOut = 0.0;

    // The spell and what it measures.
    int spellLeft = 0, loudCount = 0, overloadLeft = 0;
    float inputPeak = 0.0f;
    float followed = 0.0f, beforeFall = 0.0f; // the follower's log ratio, and its last one not taken from a fall
    bool loud = false, levelKept = true, pendingKept = true;

    // The gain as a natural logarithm, where it heads, and as a factor moving by `step` a sample.
    float logTarget = 0.0f, smoothedTarget = 0.0f, logGain = 0.0f, gain = 1.0f, step = 0.0f;
};
