#pragma once

#include <cstdint>
#include <vector>

/** Keeps the pitch shifter's output at the level of its input, note by note, and
    keeps the sounds inside a note from being lifted over their own level.

    A formant-preserving shift estimates the voice's spectral envelope and moves the
    harmonics under it. For a high note the harmonics lie so far apart that the
    estimate sinks between them, and a shifted high note's vowels come out 10 to 40 dB
    quieter than the same note unshifted, while a low one keeps its level or gains a
    few decibels. What the shifter loses belongs to the note and the knobs, and to the
    sound as well: of a consonant, a burst of noise or the noise floor between words
    it loses much less than of the note's vowels, and a vowel turns into an "s" within
    a few milliseconds. Two things answer that: a slow gain that undoes what the note's
    vowels lose, and a limit that keeps every other sound from being lifted with them.

    The slow gain is the square root of the ratio of two sums over the same stretch of
    time: the power of what went into the shifter (delayed by the stage's latency, so
    that it lines up with the output) and the power of what came out, both from where
    the current note's loss began, each moment weighted by the input's level (the loud
    sounds, which a listener follows, are the ones matched). Where the shifter only
    scales, the two sums keep their ratio whatever the voice does, so the gain is
    blind to the voice's own dynamics, and it moves ever less as the sums grow: on a
    held note the output is the shifter's own times a gain that stands all but still.
    The sums leave out the moments the limit holds down (once they span a period of
    the note at the output, before which their ratio means nothing yet), so a phrase's
    consonants do not drag its vowels' level down with them; they keep the moments the
    shifter alone makes louder than the input, so the gain comes down where the whole
    sound needs it. They forget over a few seconds, so a long note follows a voice that
    changes its sound. Where the shifter keeps the level (pitch and formant at 0) the
    gain is exactly 1.

    The limit goes by the envelopes of the input (taken 2 ms ahead, as the shifter
    places an onset early) and of the output: mean powers over whole periods of the
    note being played (the processor says which carrier frequency sounds, the knobs
    which pitch ratio the output has), at least 4 ms long (short) and 20 ms (long).
    Over whole periods a steady note's envelope is flat, so the limit cannot follow its
    waveform; the output's window and the input's span the same time, each in whole
    periods of its own note. A boost never puts the output's short envelope more than
    5 dB over the input's (a held vowel's own wobble through the shifter stays under
    that), nor its long envelope more than 3.5 dB; once the short limit has caught a
    change of sound, it holds the output within 3 dB of the input until the sound
    comes back. It catches a rise at once, lets go over 5 ms, and never takes the
    output under the shifter's own level: a consonant, a noise burst and the quiet
    between words come out at most a few decibels over their level at pitch 0, and a
    held note is left alone.

    The processor says where notes start and stop (notesChange()), the stage when the
    knobs move (knobsMoved()). Such a change is carried through the latency and, when
    it reaches the output, starts a spell of 70 ms (a knob move's 50 ms earlier, since
    the shifter applies it to the input it already holds; a glide's spell lasts the
    glide longer) in which the shifter's output passes from the old loss to the new
    one. For 70 ms after a note's period changes, the windows stay as long as the
    longest period around. During the spell, and until the new note has given 50 ms of
    sound after it, the gain follows the ratio of the input's envelope to the
    output's, here the largest power over that longest period of the power smoothed
    over 1.5 ms, which rises with the output at once and holds over a period (no
    longer: a quiet note after a loud one is not held at the loud note's level). It
    learns only while the input lies within 10 dB of its recent peak (not from the
    quiet between syllables) and the output's envelope is not still arriving (a sudden
    rise against its 1 ms smoothing), and what a fall into quiet taught is dropped
    again, since the shifter lets a tail out late. Then the sums, started afresh from
    there, take over: they leave out the onset of the note's sound, whose loss is not
    that of what follows. From a change until 60 ms of the new note's sound are
    through, where the gain may still be the last note's, the output's envelope may
    not exceed the input's (taken 4 ms ahead) and its bare peaks may not pass the
    input's by more than 3 dB; this may take the output under the shifter's own level.
    This limit stands in for the limit on boosts then, whose windows are full of the
    last note and of the shifter's early onset.

    Where the shifter keeps the level and no knob move is on its way, the envelopes
    stand still (nothing needs them), and are summed afresh from the rings of powers
    when a knob move comes.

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

    /** The carrier frequency the envelopes' windows go by until the first note [Hz]. */
    static constexpr double defaultFrequency = 100.0;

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
        the level at the new setting (both ratios 1), pitchRatio is the new frequency
        ratio of the output to the input. */
    void knobsMoved (int ahead, bool levelKept, double pitchRatio) noexcept;

    /** The lowest frequency the carrier sounds at [Hz], for the input taken from now
        on; 0 or less (no note) keeps the last one. */
    void carrierSounds (double lowestHz) noexcept;

    /** Takes `count` (at most the prepared maximum) input samples of the first `channels`
        channels, before the shifter sees them. */
    void takeInput (const float* const* channelData, int channels, int start, int count) noexcept;

    /** Scales `count` output samples of the first `channels` channels, which leave the
        shifter at the time the input samples passed to takeInput() just before went in. */
    void applyToOutput (float* const* channelData, int channels, int start, int count) noexcept;

    /** The gain as after the last output sample, before the limit. */
    float getGain() const noexcept { return gain; }

private:
    /** A change waiting to reach the output. */
    struct Mark
    {
        std::int64_t time = 0; // output sample at which its spell starts
        int span = 0;          // the spell's length [samples]
        int kept = -1;         // a knob move to a setting that keeps the level (1) or not (0); a note change (-1)
    };

    /** The periods [samples] an input sample was played and is shifted with. */
    struct Periods
    {
        float in = 0.0f, out = 0.0f;
    };

    /** The largest value pushed over the last `window` samples: a ring of the
        candidates, each smaller than the one before. */
    struct SlidingMaximum
    {
        void prepare (int windowLength);
        void clear() noexcept;
        /** Pushes a value and returns the largest over the last `window` samples. */
        float push (float value, std::int64_t time, int window) noexcept;

        std::vector<float> values;
        std::vector<std::int64_t> times;
        int head = 0, tail = 0, count = 0, length = 1; // the oldest candidate, one past the newest, how many
    };

    /** The sum of the last `length` values of a ring, as its end moves on a sample at
        a time and its length changes. */
    struct WindowSum
    {
        /** The window ends at ring[end] now (newSamples past where it ended before)
            and is newLength long. */
        void advance (const std::vector<float>& ring, int end, int newSamples, int newLength) noexcept;
        /** Sums the window afresh, so no rounding builds up. */
        void refresh (const std::vector<float>& ring, int end) noexcept;

        double sum = 0.0;
        int length = 0;
    };

    /** Mean powers over windows of whole periods spanning some time: the input's as
        it lines up with the output and a lead ahead, and the output's. */
    struct Envelope
    {
        WindowSum in, ahead, out;
        float meanIn = 0.0f, meanAhead = 0.0f, meanOut = 0.0f;
        // The lengths [samples] for a span and periods, and their reciprocals.
        float span = -1.0f;
        Periods periods;
        int inputLength = 1, outputLength = 1;
        double inputScale = 1.0, outputScale = 1.0;
    };

    void addMark (const Mark& mark) noexcept;
    void clearPeakEnvelopes() noexcept;
    /** Moves the envelope on a sample (the input's as it lines up with the output too, if `aligned`). */
    void advance (Envelope& envelope, float spanSamples, Periods periods, int readIndex, int aheadIndex, bool refresh, bool aligned) noexcept;
    void startSpell (const Mark& mark) noexcept;
    void updateGain() noexcept;
    int wholePeriods (float span, float period) const noexcept;

    // The delayed input's power and periods per sample, a ring that reaches a window
    // behind the sample that lines up with the output; the output's power per sample.
    std::vector<float> inputPowers, outputPowers;
    std::vector<Periods> inputPeriods;
    int delay = 0, lead = 0, changeLead = 0, warning = 0, writeIndex = 0, outputIndex = 0;
    std::int64_t outputCount = 0, inputCount = 0;
    Periods playing;       // for the input taken from now on
    double carrierPeriod = 0.0, pitchRatio = 1.0;

    // Changes on their way to the output, in time order.
    std::vector<Mark> marks;
    int markHead = 0, markCount = 0;

    // Lengths [samples] and smoothing coefficients.
    int noteSpell = 0, knobSpell = 0, knobLead = 0, enoughSamples = 0, limitedSamples = 0, overloadSamples = 0, untilUpdate = 0;
    int shortWindow = 1, longWindow = 1, longestWindow = 1;
    double rate = 48000.0;
    float fastCoefficient = 0.0f, slowCoefficient = 0.0f, envelopeCoefficient = 0.0f, steepCoefficient = 0.0f, releaseCoefficient = 0.0f, boostReleaseCoefficient = 0.0f,
          gainCoefficient = 0.0f, peakFall = 1.0f;
    double forgetting = 1.0;

    // The input's power smoothed twice quickly and slowly (how loud it is, whether it falls).
    float fastIn1 = 0.0f, fastIn = 0.0f, slowIn1 = 0.0f, slowIn = 0.0f;

    // The envelopes: the windows' span (the longest period around), over short
    // windows (for a change of sound) and long ones (for what a note does).
    SlidingMaximum span;
    float spanned = 0.0f, longestPeriod = 0.0f;
    int untilMove = 0;
    bool resting = false;          // the shifter keeps the level: the envelopes stand still
    std::int64_t lastKnobMark = -1; // where the last knob move's spell starts
    Envelope shortEnvelope, longEnvelope;
    int untilRefresh = 0;
    float limit = 1.0e30f, limitGain = 1.0e30f; // the square of the gain the limit on boosts allows, and the gain

    // The peak envelopes after a change: the input's (as it lines up with the output,
    // and a lead ahead), the output's and its lagging copy, the bare powers' peaks.
    float envelopeIn = 0.0f, envelopeAhead = 0.0f, envelopeOut = 0.0f, lateOutputEnvelope = 0.0f;
    SlidingMaximum inputEnvelope, aheadEnvelope, outputEnvelope, aheadPeaks, outputPeaks;
    float envelopeRatio = 1.0f;  // the input's envelope over the output's
    float changeLimit = 1.0e30f; // the square of the gain the limit after a change allows

    // The sums since the current loss began.
    double sumIn = 0.0, sumOut = 0.0, stepIn = 0.0, stepOut = 0.0; // and what has come since they last moved

    // The spell and what it measures.
    int spellLeft = 0, loudCount = 0, overloadLeft = 0, summed = 0;
    float inputPeak = 0.0f;
    float followed = 0.0f, beforeFall = 0.0f; // the follower's log ratio, and its last one not taken from a fall
    bool loud = false, levelKept = true, pendingKept = true, shortEngaged = false;

    // The gain as a natural logarithm, where it heads, and as a factor moving by `step` a sample.
    float logTarget = 0.0f, smoothedTarget = 0.0f, logGain = 0.0f, gain = 1.0f, step = 0.0f;
};
