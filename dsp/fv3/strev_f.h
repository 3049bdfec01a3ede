#pragma once

#include "OutputLevels.h"
#include "AllPass.h"
#include "DelayLine.h"
#include "OnePole.h"
#include "QuadratureOscillator.h"
#include "RandomModulator.h"

#include <array>

namespace fv3
{

/** Plate late reverb after Dattorro's tank ("Effect Design, Part 1", 1997): a DC cut and an
    input band-limiting low-pass, four input diffusers, then a figure-of-eight tank of two
    halves (modulated decay-diffusion all-pass, delay, damping low-pass, second decay-diffusion
    all-pass, delay), each half feeding the other. The two outputs are the published sums of
    seven taps across the tank, so left and right are decorrelated, each smoothed by short
    fixed output diffusers so the tail is dense even when the tank diffusions are set low. Delay lengths are the
    published ones at 29761 Hz, scaled to the sample rate and the size factor; decay gains are
    set per segment from its length so the tail decays at the asked RT60.

    Modulation: each half's first all-pass is swept by a sine at the spin rate (the halves
    differ by the spin difference, both limited to the spin limit) plus smoothed random
    modulation; wander adds slow random modulation to the tank delays. Units: Hz, ms, s.
    Memory is allocated only by the constructor and setSampleRate (for the largest size
    factor); every setter and processreplace are allocation-free and real-time safe. */
class strev_f : public OutputLevels
{
public:
    /** Builds the reverb for 48 kHz with Dattorro's values: size 1, RT60 2 s, input diffusions
        0.75 and 0.625, decay diffusions 0.7 and 0.5, input low-pass 13.5 kHz, damping 10 kHz,
        DC cut 5 Hz, spin 1 Hz, spin difference 0.1 Hz, spin limit 10 Hz, modulation noise 0.01
        and 0.016, wander 0, width 1, wet 1, dry 0, no pre-delay. */
    strev_f();
    ~strev_f();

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

    /** Decay time (RT60, s) at low and middle frequencies, clamped to 0.05..30; the tank gains
        follow from the current delay lengths. */
    void setrt60 (float seconds) noexcept;
    /** Current RT60 in s. */
    float getrt60() const noexcept { return rt60; }

    /** Coefficient of the first two input diffusers, clamped to 0..0.95. */
    void setidiffusion1 (float value) noexcept;
    /** First input diffusion coefficient. */
    float getidiffusion1() const noexcept { return inputDiffusion1; }
    /** Coefficient of the last two input diffusers, clamped to 0..0.95. */
    void setidiffusion2 (float value) noexcept;
    /** Second input diffusion coefficient. */
    float getidiffusion2() const noexcept { return inputDiffusion2; }
    /** Coefficient of the tank's modulated (first) decay-diffusion all-passes, clamped to 0..0.95. */
    void setdiffusion1 (float value) noexcept;
    /** First decay diffusion coefficient. */
    float getdiffusion1() const noexcept { return decayDiffusion1; }
    /** Coefficient of the tank's second decay-diffusion all-passes, clamped to 0..0.95. */
    void setdiffusion2 (float value) noexcept;
    /** Second decay diffusion coefficient. */
    float getdiffusion2() const noexcept { return decayDiffusion2; }

    /** Corner (Hz) of the input band-limiting low-pass, clamped to 10..0.49 fs. */
    void setinputdamp (float hz) noexcept;
    /** Input low-pass corner in Hz. */
    float getinputdamp() const noexcept { return inputDampHz; }
    /** Corner (Hz) of the tank's damping low-passes, clamped to 10..0.49 fs. */
    void setdamp (float hz) noexcept;
    /** Damping corner in Hz. */
    float getdamp() const noexcept { return dampHz; }
    /** Corner (Hz) of the input DC cut (one-pole high-pass), clamped to 0.1..1000. */
    void setdccutfreq (float hz) noexcept;
    /** DC-cut corner in Hz. */
    float getdccutfreq() const noexcept { return dcCutHz; }

    /** Spin (tank modulation) rate in Hz, clamped to 0..10 and then to the spin limit.
        Per-chunk safe: keeps the oscillator phases. */
    void setspin (float hz) noexcept;
    /** Spin rate in Hz as asked. */
    float getspin() const noexcept { return spinHz; }
    /** Rate difference in Hz (clamped to 0..5) between the two halves' oscillators: the left half
        runs at spin - diff/2, the right at spin + diff/2. Per-chunk safe. */
    void setspindiff (float hz) noexcept;
    /** Spin difference in Hz. */
    float getspindiff() const noexcept { return spinDiffHz; }
    /** Upper limit in Hz (clamped to 0..20) of either half's spin rate. Per-chunk safe. */
    void setspinlimit (float hz) noexcept;
    /** Spin limit in Hz. */
    float getspinlimit() const noexcept { return spinLimitHz; }

    /** Depth of the random modulation of the first decay-diffusion all-passes, as a fraction of
        their length (clamped to 0..0.05). Per-chunk safe. */
    void setmodulationnoise1 (float depth) noexcept;
    /** First modulation-noise depth. */
    float getmodulationnoise1() const noexcept { return modNoise1; }
    /** Depth of the random modulation of the second decay-diffusion all-passes, as a fraction of
        their length (clamped to 0..0.05). Per-chunk safe. */
    void setmodulationnoise2 (float depth) noexcept;
    /** Second modulation-noise depth. */
    float getmodulationnoise2() const noexcept { return modNoise2; }
    /** Wander 0..1: slow random modulation of the tank delays, 1 giving an excursion of 1 ms at
        size 1 (0: no delay modulation). Allocation-free; an unchanged value does nothing. */
    void setwander (float amount) noexcept;
    /** Wander amount. */
    float getwander() const noexcept { return wander; }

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
    static constexpr int numTaps = 7;
    static constexpr int numOutputDiffusers = 3;

    struct Half
    {
        AllPass allPass1;       // modulated
        DelayLine delay1;
        OnePole damping;
        AllPass allPass2;
        DelayLine delay2;
        float gain1 = 0.0f, gain2 = 0.0f;
        float ap1Centre = 2.0f, ap1Excursion = 0.0f, ap1NoiseDepth = 0.0f, ap2NoiseDepth = 0.0f;
        int delay1Length = 2, delay2Length = 2;
        float wanderDepth = 0.0f;
        QuadratureOscillator lfo;
        RandomModulator noise1, noise2, wander1, wander2;
        // Modulated delays (samples) and their per-sample steps towards the next control point.
        float ap1Position = 2.0f, ap1Step = 0.0f, ap2Position = 2.0f, ap2Step = 0.0f;
        float delay1Position = 2.0f, delay1Step = 0.0f, delay2Position = 2.0f, delay2Step = 0.0f;
    };

    struct Targets
    {
        float ap1, ap2, delay1, delay2;
    };
    Targets modulationTargets (int half) const noexcept;
    void startModulation() noexcept;

    // Control rate of the delay modulation: positions are recomputed every this many samples
    // and approached linearly in between (the modulation runs below 20 Hz).
    static constexpr int modulationInterval = 16;

    float sampleRate = 48000.0f;
    float sizeFactor = 1.0f;
    float preDelayMs = 0.0f;
    float rt60 = 2.0f;
    float inputDiffusion1 = 0.75f, inputDiffusion2 = 0.625f;
    float decayDiffusion1 = 0.7f, decayDiffusion2 = 0.5f;
    float inputDampHz = 13500.0f, dampHz = 10000.0f, dcCutHz = 5.0f;
    float spinHz = 1.0f, spinDiffHz = 0.1f, spinLimitHz = 10.0f;
    float modNoise1 = 0.01f, modNoise2 = 0.016f, wander = 0.0f;
    float width = 1.0f;
    float mixDirect = 1.0f, mixCross = 0.0f;

    DelayLine preDelay;
    int preDelaySamples = 0;
    OnePole dcCut, inputLowpass;
    std::array<AllPass, numInputDiffusers> inputDiffusers;
    std::array<Half, 2> halves;
    std::array<AllPass, numOutputDiffusers> outputDiffusersL, outputDiffusersR;
    std::array<int, numTaps> tapsL {}, tapsR {};
    std::array<float, numTaps> tapGainsL {}, tapGainsR {};   // sign x decay over the tap's position
    int modulationCountdown = 0;
    float feedback0 = 0.0f, feedback1 = 0.0f;
};

} // namespace fv3
