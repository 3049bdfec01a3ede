#pragma once

#include <vector>

/** Keeps the pitch shifter's output at the level of its input.

    A formant-preserving shift estimates the voice's spectral envelope and moves the
    harmonics under it. For a high note the harmonics lie so far apart that the
    estimate sinks between them, and a shifted high note comes out 10 to 20 dB
    quieter than the same note unshifted, while a low note keeps its level. This
    measures the power of what goes into the shifter, delayed by the stage's latency
    so that it lines up with the output, and the power of what comes out, and scales
    the output by the square root of their ratio, so that a lead line keeps its
    loudness whatever the knobs do. Unshifted, the ratio is 1 and so is the gain.

    The shifter smears onsets over tens of milliseconds, so the two powers disagree
    while a sound starts; the gain therefore follows the ratio only once the input's
    power has been steady for a while (its fast and slow measurements within 3 dB of
    each other for 30 ms), holds while a sound starts, and goes back towards 1 while
    a sound dies away, so that a note after a pause starts near unity rather than at
    the gain of the note before. It falls faster than it rises, and it never lets the
    output's short-term power exceed the input's by more than 3 dB: when the
    shifter's loss vanishes at once (the pitch knob back at 0 on a held high note),
    the gain made for the loss cannot blast the output.

    Thread rules: prepare() allocates; reset() and the process calls neither
    allocate nor lock. */
class ShiftLevelMatch
{
public:
    /** The gain stays within 1 / maximumGain .. maximumGain. */
    static constexpr float maximumGain = 16.0f;

    /** Power of the floor added to every measurement (-70 dBFS rms). */
    static constexpr float powerFloor = 1.0e-7f;

    /** Sizes the delay of the input's power for `delaySamples` (the stage's latency) at
        sampleRate, for calls of up to maximumCount samples; then reset(). */
    void prepare (double sampleRate, int delaySamples, int maximumCount);

    /** Back to a gain of 1 with nothing measured. */
    void reset() noexcept;

    /** Takes `count` (at most the prepared maximum) input samples of the first `channels`
        channels, before the shifter sees them. */
    void takeInput (const float* const* channelData, int channels, int start, int count) noexcept;

    /** Scales `count` output samples of the first `channels` channels, which leave the
        shifter at the time the input samples passed to takeInput() just before went in. */
    void applyToOutput (float* const* channelData, int channels, int start, int count) noexcept;

    /** The gain applied to the last output sample. */
    float getGain() const noexcept { return gain; }

private:
    /** One-pole smoothing coefficients. */
    struct Coefficients
    {
        float fast = 0.0f, slow = 0.0f, peak = 0.0f, rise = 0.0f, fall = 0.0f, relax = 0.0f;
    };

    std::vector<float> inputPowers;  // each input sample's power, a ring of delay + maximumCount + window
    std::vector<float> outputPowers; // the shifter's output power over the last window, a ring
    int delay = 0, window = 0, settleSamples = 0;
    int steadySamples = 0; // how long the input has been steady, up to settleSamples
    int writeIndex = 0, outputIndex = 0;
    Coefficients k;
    float inFast = 0.0f, inSlow = 0.0f; // the input's power, delayed, for steadiness and the limit
    float outPeak = 0.0f;               // the shifter's output power, quickly, for the limit
    double inSum = 0.0, outSum = 0.0;   // both powers summed over the window, for the gain
    float gain = 1.0f;
};
