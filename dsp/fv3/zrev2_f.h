#pragma once

#include "OutputLevels.h"
#include "AllPass.h"
#include "DelayLine.h"
#include "QuadratureOscillator.h"

#include <array>

namespace fv3
{

/** Hall late reverb: an eight-line feedback delay network after Jot and Chaigne, mixed by an
    orthogonal 8 x 8 Hadamard matrix. Each line holds a diffusing all-pass and a three-band
    absorption filter (first-order low and high shelves around a broadband gain), so the decay
    time is rt60 x the low factor below the low crossover, rt60 in the middle band and rt60 x
    the high factor above the high crossover. Input diffusers densify the onset; the two
    outputs take orthogonal sign patterns of the lines, so they are decorrelated.

    Modulation: a spin oscillator and a slow LFO bank move each line's length by up to
    wander x (spin factor x spin + LFO factor x LFO). Units: Hz, ms, s; gains linear.
    Memory is allocated only by the constructor and setSampleRate (for the largest size factor
    and wander); every setter and processreplace are allocation-free and real-time safe. */
class zrev2_f : public OutputLevels
{
public:
    /** Builds the reverb for 48 kHz: size 1, RT60 2 s, input diffusion 0.625, all-pass feedback
        0.6, low crossover 200 Hz (factor 1), high crossover 6 kHz (factor 0.5), spin 0.3 Hz,
        wander 0.2 ms, spin and LFO factors 0.5, width 1, wet 1, dry 0, no pre-delay. */
    zrev2_f();
    ~zrev2_f();

    /** Sets the sample rate in Hz (clamped to 8000..384000), allocates every line for the largest
        size factor, wander and pre-delay, recomputes all gains and mutes. Not real-time safe. */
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

    /** Mid-band decay time (RT60, s), clamped to 0.05..30; line gains follow from the current
        delay lengths. */
    void setrt60 (float seconds) noexcept;
    /** Current mid-band RT60 in s. */
    float getrt60() const noexcept { return rt60; }

    /** Coefficient of the input diffusers, clamped to 0..0.95. */
    void setidiffusion1 (float value) noexcept;
    /** Input diffusion coefficient. */
    float getidiffusion1() const noexcept { return inputDiffusion; }
    /** Coefficient of the all-pass inside each feedback line, clamped to 0..0.95. */
    void setapfeedback (float value) noexcept;
    /** In-line all-pass coefficient. */
    float getapfeedback() const noexcept { return lineDiffusion; }

    /** Low crossover in Hz (clamped to 10..0.45 fs). */
    void setxover_low (float hz) noexcept;
    /** Low crossover in Hz. */
    float getxover_low() const noexcept { return xoverLowHz; }
    /** High crossover in Hz (clamped to 10..0.45 fs). */
    void setxover_high (float hz) noexcept;
    /** High crossover in Hz. */
    float getxover_high() const noexcept { return xoverHighHz; }
    /** Loop damping in Hz: places the high crossover, above which the decay time is rt60 x the
        high factor. Same as setxover_high. */
    void setloopdamp (float hz) noexcept;
    /** Loop damping (high crossover) in Hz. */
    float getloopdamp() const noexcept { return xoverHighHz; }
    /** Decay-time factor below the low crossover, clamped to 0.1..4. */
    void setrt60_factor_low (float factor) noexcept;
    /** Low-band decay-time factor. */
    float getrt60_factor_low() const noexcept { return factorLow; }
    /** Decay-time factor above the high crossover, clamped to 0.1..4. */
    void setrt60_factor_high (float factor) noexcept;
    /** High-band decay-time factor. */
    float getrt60_factor_high() const noexcept { return factorHigh; }

    /** Spin oscillator rate in Hz (clamped to 0..10). Per-chunk safe: keeps the phase. */
    void setspin (float hz) noexcept;
    /** Spin rate in Hz. */
    float getspin() const noexcept { return spinHz; }
    /** Largest line-length excursion of the modulation in ms (clamped to 0..10). Allocation-free;
        an unchanged value does nothing. */
    void setwander (float ms) noexcept;
    /** Wander in ms. */
    float getwander() const noexcept { return wanderMs; }
    /** Share (0..1) of the wander driven by the spin oscillator. Per-chunk safe. */
    void setspinfactor (float factor) noexcept;
    /** Spin modulation factor. */
    float getspinfactor() const noexcept { return spinFactor; }
    /** Share (0..1) of the wander driven by the slow LFO bank. Per-chunk safe. */
    void setlfofactor (float factor) noexcept;
    /** LFO modulation factor. */
    float getlfofactor() const noexcept { return lfoFactor; }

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

    static constexpr int numLines = 8;
    static constexpr int numInputDiffusers = 4;

    struct Line
    {
        DelayLine delay;
        AllPass allPass;
        float length = 2.0f;    // nominal delay in samples (without the all-pass)
        QuadratureOscillator lfo;
    };

    float targetPosition (int line) const noexcept;
    void startModulation() noexcept;

    // Control rate of the delay modulation: positions are recomputed every this many samples
    // and approached linearly in between (the oscillators run below 10 Hz).
    static constexpr int modulationInterval = 16;

    float sampleRate = 48000.0f;
    float sizeFactor = 1.0f;
    float preDelayMs = 0.0f;
    float rt60 = 2.0f;
    float inputDiffusion = 0.625f, lineDiffusion = 0.6f;
    float xoverLowHz = 200.0f, xoverHighHz = 6000.0f;
    float factorLow = 1.0f, factorHigh = 0.5f;
    float spinHz = 0.3f, wanderMs = 0.2f, spinFactor = 0.5f, lfoFactor = 0.5f;
    float width = 1.0f;
    float mixDirect = 1.0f, mixCross = 0.0f;
    float spinDepth = 0.0f, lfoDepth = 0.0f;   // samples

    DelayLine preDelayL, preDelayR;
    int preDelaySamples = 0;
    std::array<AllPass, numInputDiffusers> inputDiffusersL, inputDiffusersR;
    std::array<Line, numLines> lines;
    QuadratureOscillator spinOscillator;
    int modulationCountdown = 0;

    // Per-line gains, absorption-filter coefficients and states, and read positions, stored
    // side by side so the per-sample loops over the eight lines vectorise.
    alignas (32) std::array<float, numLines> gains {};
    alignas (32) std::array<float, numLines> lowB0 {}, lowB1 {}, lowA1 {}, lowState {};
    alignas (32) std::array<float, numLines> highB0 {}, highB1 {}, highA1 {}, highState {};
    alignas (32) std::array<float, numLines> readPosition {}, readStep {};
    alignas (32) std::array<float, numLines> maxReadDelay {};   // each line's longest read, samples
};

} // namespace fv3
