#pragma once

#include "OutputLevels.h"
#include "AllPass.h"
#include "BiquadAllPass.h"
#include "DelayLine.h"
#include "OnePole.h"
#include "QuadratureOscillator.h"
#include "RandomModulator.h"

#include <array>

namespace fv3
{

/** Room late reverb after Griesinger's all-pass loop: input diffusers feed a figure-of-eight
    tank of two cross-coupled halves, each a modulated all-pass, a bass all-pass, a delay,
    a damping low-pass, two fixed all-passes and a second delay. Decay gains are set per
    segment from its length, so every recirculation path decays at the asked RT60. The
    outputs are sums of taps spread over both halves followed by output diffusers, so the
    two channels are decorrelated.

    Modulation: a quadrature oscillator at the spin rate plus smoothed random modulation
    move the loop's all-pass delays. Units: Hz, ms, s; gains and diffusions linear.
    Memory is allocated only by the constructor and setSampleRate (for the largest size
    factor); every setter and processreplace are allocation-free and real-time safe. */
class progenitor2_f : public OutputLevels
{
public:
    /** Builds the reverb for 48 kHz: size 1, RT60 2 s, diffusions 0.6, all-pass feedback 0.6,
        damping 10 kHz, spin 0.5 Hz, modulation noise 0.01 / 0.016, bass all-pass 150 Hz / 1 oct,
        crossfeed 0, width 1, wet 1, dry 0, no pre-delay. */
    progenitor2_f();
    ~progenitor2_f();

    /** Sets the sample rate in Hz (clamped to 8000..384000), allocates every line for the largest
        size factor and pre-delay, recomputes all gains and mutes. Not real-time safe. */
    void setSampleRate (float fs);
    /** Current sample rate in Hz. */
    float getSampleRate() const noexcept { return sampleRate; }

    /** Clears all delay lines, filters and modulators at once, without allocating. */
    void mute() noexcept;

    /** Size factor scaling every delay length, clamped to 0.01..2; recomputes the decay gains.
        Allocation-free; an unchanged value does nothing (the tail is not cut). */
    void setRSFactor (float factor) noexcept;
    /** Current size factor. */
    float getRSFactor() const noexcept { return sizeFactor; }

    /** Pre-delay of the reverb input in ms, clamped to 0..1000. */
    void setPreDelay (float ms) noexcept;
    /** Current pre-delay in ms. */
    float getPreDelay() const noexcept { return preDelayMs; }

    /** Decay time (RT60, s) at low and middle frequencies, clamped to 0.05..30; the loop
        gains are computed from the current delay lengths. */
    void setrt60 (float seconds) noexcept;
    /** Current RT60 in s. */
    float getrt60() const noexcept { return rt60; }

    /** Coefficient of the input diffusers (all-passes before the tank), clamped to 0..0.95. */
    void setidiffusion1 (float value) noexcept;
    /** Input diffusion coefficient. */
    float getidiffusion1() const noexcept { return inputDiffusion; }
    /** Coefficient of the output diffusers (all-passes after the output taps), clamped to 0..0.95. */
    void setodiffusion1 (float value) noexcept;
    /** Output diffusion coefficient. */
    float getodiffusion1() const noexcept { return outputDiffusion; }
    /** Coefficient of the all-passes inside the tank, clamped to 0..0.95. */
    void setapfeedback (float value) noexcept;
    /** Tank all-pass coefficient. */
    float getapfeedback() const noexcept { return tankDiffusion; }

    /** Corner (Hz) of the one-pole damping low-pass in the tank, clamped to 10..0.49 fs. */
    void setdamp (float hz) noexcept;
    /** Damping corner in Hz. */
    float getdamp() const noexcept { return dampHz; }

    /** Second-order all-pass in each tank half that spreads the bass in time: centre frequency
        in Hz (clamped to 10..0.45 fs) and bandwidth in octaves (clamped to 0.05..8). */
    void setbassap (float hz, float octaves) noexcept;
    /** Bass all-pass centre frequency in Hz. */
    float getbassapfreq() const noexcept { return bassApHz; }
    /** Bass all-pass bandwidth in octaves. */
    float getbassapbw() const noexcept { return bassApOctaves; }

    /** Rate (Hz, clamped to 0..10) of the loop modulation oscillator and of the random
        modulation. Per-chunk safe: keeps the oscillator phase. */
    void setspin (float hz) noexcept;
    /** Spin rate in Hz. */
    float getspin() const noexcept { return spinHz; }

    /** Depth of the modulation of the tank's modulated all-passes, as a fraction of their length
        (clamped to 0..0.05). Per-chunk safe. */
    void setmodulationnoise1 (float depth) noexcept;
    /** Modulation depth of the modulated all-passes. */
    float getmodulationnoise1() const noexcept { return modNoise1; }
    /** Depth of the random modulation of the first of each tank half's fixed all-passes, as a
        fraction of its length (clamped to 0..0.05). Per-chunk safe. */
    void setmodulationnoise2 (float depth) noexcept;
    /** Modulation depth of the fixed all-passes. */
    float getmodulationnoise2() const noexcept { return modNoise2; }

    /** Output crossfeed 0..1: each side takes c/2 of the other side's tail (1 gives mono).
        Per-chunk safe. */
    void setcrossfeed (float amount) noexcept;
    /** Current crossfeed. */
    float getcrossfeed() const noexcept { return crossfeed; }

    /** Stereo width 0..1 of the tail (0: mid on both sides). */
    void setwidth (float width) noexcept;
    /** Current width. */
    float getwidth() const noexcept { return width; }

    /** Renders n samples: outputs are replaced by wet + dry; inputs are not modified and may
        alias the outputs. Any n, no latency beyond the pre-delay, no allocation. */
    void processreplace (const float* inL, const float* inR, float* outL, float* outR, long n) noexcept;

private:
    void updateLengths() noexcept;
    void updateGains() noexcept;
    void updateMix() noexcept;
    void updateModulation() noexcept;

    static constexpr int numInputDiffusers = 4;
    static constexpr int numOutputDiffusers = 2;
    static constexpr int numTaps = 7;

    struct Half
    {
        AllPass modAllPass;         // modulated, coefficient tankDiffusion
        BiquadAllPass bassAllPass;
        DelayLine delay1;
        OnePole damping;
        AllPass allPass1, allPass2; // fixed, coefficient tankDiffusion
        DelayLine delay2;
        int delay1Length = 2, delay2Length = 2;
        float gain1 = 0.0f, gain2 = 0.0f;
        float modCentre = 2.0f, modDepth = 0.0f;
        float ap1Depth = 0.0f, ap2Depth = 0.0f;
        RandomModulator noiseA, noiseB, noiseC;
        // Modulated delays (samples) and their per-sample steps towards the next control point.
        float modPosition = 2.0f, modStep = 0.0f;
        float ap1Position = 2.0f, ap1Step = 0.0f;
        float ap2Position = 2.0f, ap2Step = 0.0f;
    };

    void modulationTargets (int half, float& mod, float& ap1, float& ap2) const noexcept;
    void startModulation() noexcept;

    // Control rate of the delay modulation: positions are recomputed every this many samples
    // and approached linearly in between (the modulation runs below 10 Hz).
    static constexpr int modulationInterval = 16;

    float sampleRate = 48000.0f;
    float sizeFactor = 1.0f;
    float preDelayMs = 0.0f;
    float rt60 = 2.0f;
    float inputDiffusion = 0.6f, outputDiffusion = 0.6f, tankDiffusion = 0.6f;
    float dampHz = 10000.0f;
    float bassApHz = 150.0f, bassApOctaves = 1.0f;
    float spinHz = 0.5f;
    float modNoise1 = 0.01f, modNoise2 = 0.016f;
    float crossfeed = 0.0f, width = 1.0f;
    float mixDirect = 1.0f, mixCross = 0.0f;

    DelayLine preDelayL, preDelayR;
    int preDelaySamples = 0;
    std::array<AllPass, numInputDiffusers> inputDiffusersL, inputDiffusersR;
    std::array<Half, 2> halves;
    std::array<AllPass, numOutputDiffusers> outputDiffusersL, outputDiffusersR;
    std::array<int, numTaps> tapsL {}, tapsR {};
    std::array<float, numTaps> tapGainsL {}, tapGainsR {};   // sign x decay over the tap's position
    QuadratureOscillator spinOscillator;
    int modulationCountdown = 0;
    float feedback0 = 0.0f, feedback1 = 0.0f;
};

} // namespace fv3
