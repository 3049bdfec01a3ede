#pragma once

#include "OutputLevels.h"

#include <vector>

namespace fv3
{

/** Early-reflection generator: a stereo multi-tap delay whose tap pattern follows
    measured concert-hall reflection patterns (Moorer's published tap table for the
    left side, a detuned and sign-alternated copy for the right, plus a few cross taps
    so that a mono source still spreads). All taps sit after the pre-delay; the first
    one lies a few milliseconds later, scaled by the size factor.

    Units: sample rate in Hz, pre-delay in ms, width 0..1, levels linear unless the
    setter says dB. Memory is allocated only by the constructor and setSampleRate;
    every other call is real-time safe (no allocation, no locks). */
class earlyref_f : public OutputLevels
{
public:
    /** Builds the reverb for 48 kHz with size factor 1, no pre-delay, width 1, wet 1, dry 0. */
    earlyref_f();
    ~earlyref_f();

    /** Sets the sample rate in Hz (clamped to 8000..384000), allocates the delay lines for the
        largest size factor and pre-delay, recomputes the taps and mutes. Not real-time safe. */
    void setSampleRate (float fs);
    /** Current sample rate in Hz. */
    float getSampleRate() const noexcept { return sampleRate; }

    /** Clears every delay line and filter at once, without allocating (audio-thread safe). */
    void mute() noexcept;

    /** Room size factor scaling all tap times, clamped to 0.01..2. Re-placing the taps is
        allocation-free; an unchanged value does nothing. */
    void setRSFactor (float factor) noexcept;
    /** Current room size factor. */
    float getRSFactor() const noexcept { return sizeFactor; }

    /** Pre-delay in ms before the first reflection, clamped to 0..1000. */
    void setPreDelay (float ms) noexcept;
    /** Current pre-delay in ms. */
    float getPreDelay() const noexcept { return preDelayMs; }

    /** Stereo width 0..1 of the reflections: 0 gives the same (mid) signal on both sides. */
    void setwidth (float width) noexcept;
    /** Current stereo width. */
    float getwidth() const noexcept { return width; }

    /** Renders n samples: outputs are replaced by wet + dry; inputs are not modified and may
        alias the outputs. Any n, no latency beyond the pre-delay, no allocation. */
    void processreplace (const float* inL, const float* inR, float* outL, float* outR, long n) noexcept;

    /** Number of reflection taps per output channel. */
    static int getTapCount() noexcept;
    /** Delay of tap i of channel ch (0 left, 1 right) after the pre-delay, in ms at the current size. */
    float getTapTimeMs (int ch, int i) const noexcept;
    /** Gain of tap i of channel ch before the width and wet stages. */
    float getTapGain (int ch, int i) const noexcept;

private:
    void placeTaps() noexcept;

    struct Tap
    {
        int delay = 0;      // samples after the pre-delay
        float gain = 0.0f;
        int source = 0;     // 0 left input, 1 right input
    };

    float sampleRate = 48000.0f;
    float sizeFactor = 1.0f;
    float preDelayMs = 0.0f;
    float width = 1.0f;
    float widthDirect = 1.0f, widthCross = 0.0f;

    int preDelaySamples = 0;
    int mask = 0;
    int writePos = 0;
    std::vector<float> bufferL, bufferR;
    std::vector<Tap> tapsL, tapsR;
};

} // namespace fv3
