#pragma once

#include <vector>

/** Keeps the pitch shifter's output at the level of its input.

    A formant-preserving shift estimates the voice's spectral envelope and moves the
    harmonics under it. For a high note the harmonics lie so far apart that the
    estimate sinks between them, and a shifted high note comes out 10 to 30 dB
    quieter than the same note unshifted, while a low note keeps its level. This
    follows the power of what goes into the shifter, delayed by the stage's latency
    so that it lines up with the output, and the power of what comes out, and scales
    the output by a gain that balances the two, so that a lead line keeps its
    loudness whatever the knobs do.

    The gain moves slowly (a time constant of 50 ms of steady sound) and only while
    the input is loud against its recent peak, so the voice keeps its own dynamics:
    its attacks, its syllables and the gaps between its words come out as the
    shifter makes them, only louder or softer as a whole, and the gain holds through
    the quiet between words, so the next word starts at the gain of the last. It
    settles where the two powers' sums over the loud moments are equal, which is what
    sets how loud the words sound. Where the shifter keeps the level (pitch and
    formant at 0) the two powers are the same and the gain stays exactly 1. A knob
    move changes the loss: for the next 150 ms of sound the gain follows it quickly.

    When the loss vanishes at once (the pitch knob back at 0 on a held high note, a
    note the shifter keeps after one it lost), the gain made for it would blast the
    output until it has come down; each sample's gain is therefore limited so that
    the output's power over the last 10 ms stays within 1.5 dB of the input's, never
    below 1. The limit acts on that sample alone; the gain itself only follows the
    two powers. It also keeps a sound that the shifter loses less of than the loud
    vowels the gain is made for (a consonant, a breath) from standing out of the
    voice by more than that.

    Thread rules: prepare() allocates; reset() and the process calls neither
    allocate nor lock. */
class ShiftLevelMatch
{
public:
    /** The gain stays within 1 / maximumGain .. maximumGain (+-36 dB). */
    static constexpr float maximumGain = 64.0f;

    /** Power added to every measurement, so that silence divides by no zero (-90 dBFS rms). */
    static constexpr float powerFloor = 1.0e-9f;

    /** A sample whose power reaches this (a sample of 100, +40 dBFS) is out of any
        range the voice has: it counts as this much, is never amplified, and the gain
        stands still until it and the shifter's ringing after it are gone. */
    static constexpr float powerCap = 1.0e4f;

    /** Sizes the delay of the input's power for `delaySamples` (the stage's latency) at
        sampleRate, for calls of up to maximumCount samples; then reset(). */
    void prepare (double sampleRate, int delaySamples, int maximumCount);

    /** Back to a gain of 1 with nothing measured. */
    void reset() noexcept;

    /** The pitch or formant has changed, and with it the shifter's loss: for a moment
        the gain follows it quickly. */
    void knobsMoved() noexcept;

    /** Takes `count` (at most the prepared maximum) input samples of the first `channels`
        channels, before the shifter sees them. */
    void takeInput (const float* const* channelData, int channels, int start, int count) noexcept;

    /** Scales `count` output samples of the first `channels` channels, which leave the
        shifter at the time the input samples passed to takeInput() just before went in. */
    void applyToOutput (float* const* channelData, int channels, int start, int count) noexcept;

    /** The gain as after the last output sample, before the limit. */
    float getGain() const noexcept { return gain; }

private:
    /** Moves the gain by the latest levels; every few samples. */
    void updateGain() noexcept;

    /** One-pole smoothing coefficients, and the gain's two paces (nepers per update at full difference). */
    struct Coefficients
    {
        float level = 0.0f, reference = 0.0f, average = 0.0f, quick = 0.0f, steady = 0.0f, peak = 0.0f;
    };

    std::vector<float> inputPowers;  // each input sample's power, a ring of delay + maximumCount + window
    std::vector<float> outputPowers; // the shifter's output power over the limit's window, a ring
    int delay = 0, window = 0, lead = 0, writeIndex = 0, outputIndex = 0;
    int settleSamples = 0; // how much sound the gain stays quick for after a knob move
    int untilUpdate = 0;   // samples to the next gain update
    int overloadSamples = 0, overloadLeft = 0; // how long the levels stand still after a power at the cap, and how much of that is left
    Coefficients k;
    float inLevel = 0.0f, outLevel = 0.0f;   // the delayed input's and the output's power, over about 10 ms
    float inReference = 0.0f;                // the input's recent peak, falling slowly
    float steadyRatio = 0.0f;                // the steady course of the level ratio, input over output, as a natural logarithm
    float logGain = 0.0f;                    // the gain, as a natural logarithm
    float quickLeft = 0.0f;                  // how much of the quick spell is left [samples of full loudness]
    double inSum = 0.0, aheadSum = 0.0, outSum = 0.0; // both powers summed over the limit's window; the input's also a lead later
    float outPeak = 0.0f;                    // the output's power over the last half millisecond
    float gain = 1.0f;
    bool acquired = false;                   // whether a first loud, steady moment has set the gain since reset()
};
