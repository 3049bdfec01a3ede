#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** Lets the singer's own sibilants through the talkbox: a band-pass side chain on the gated
    voice drives a downward-expander style gain that crossfades the processed channels toward
    the unfiltered voice whenever the band envelope rises above the threshold.

    Threads: the setters run on any thread (atomics, no lock); prepare runs outside the audio
    callback; process, and the band-pass rebuild it triggers, run on the audio thread and
    never allocate.
*/
class SibilanceDetector
{
public:
    /** Constructs with a 6 kHz band, threshold 0.1, ratio 10 and a pass-through band filter. */
    SibilanceDetector();

    /** Band 6000 Hz, rebuild requested, threshold 10^((60 micPos - 60) / 20), ratio 10; micPos 0..1, any thread. */
    void setMicPos (float micPos) noexcept;

    /** Centre of the side-chain band-pass [Hz]; takes effect at the next rebuild. Any thread. */
    void setBandHz (float newBandHz) noexcept;

    /** Asks the audio thread to redesign the band-pass (and clear its state) at the next block. */
    void requestRebuild() noexcept;

    /** Envelope level [linear amplitude] above which the voice is blended in; any thread. */
    void setThreshold (float newThreshold) noexcept;

    /** Ratio of the reduction curve (at least 1); any thread. */
    void setRatio (float newRatio) noexcept;

    /** Linear threshold for a "micPos" value 0..1: -60..0 dB, 0.001..1. */
    static float thresholdForMicPos (float micPos) noexcept;

    /** Stores the rate [Hz], sizes and zeroes the scratch, designs the band-pass, resets envelope and gain. */
    void prepare (double newSampleRate, int maximumBlockSize);

    /** Redesigns the band-pass from the sample rate and band, in place, and clears its state (no allocation). */
    void rebuildFilter() noexcept;

    /** Blends the gated voice (numSamples floats) into every channel of output, once per channel (audio thread). */
    void process (juce::AudioBuffer<float>& output, const float* voice, int numSamples) noexcept;

    /** Sample rate [Hz] of the current design. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** Centre of the band-pass [Hz] as requested (the design limits it below Nyquist). */
    float getBandHz() const noexcept { return bandHz.load (std::memory_order_relaxed); }

    /** Current threshold [linear amplitude]. */
    float getThreshold() const noexcept { return threshold.load (std::memory_order_relaxed); }

    /** Current ratio. */
    float getRatio() const noexcept { return ratio.load (std::memory_order_relaxed); }

    /** One-pole coefficient of the 2 ms time constant (rising envelope, falling gain). */
    float getAttackCoefficient() const noexcept { return attackCoef; }

    /** One-pole coefficient of the 30 ms time constant (falling envelope, rising gain). */
    float getReleaseCoefficient() const noexcept { return releaseCoef; }

    /** Envelope of the band-passed voice [linear amplitude]. */
    float getEnvelope() const noexcept { return envelope; }

    /** Share of the processed signal in the output, 0..1. */
    float getGain() const noexcept { return gain; }

    /** True while a band-pass rebuild waits for the next block. */
    bool isRebuildPending() const noexcept { return rebuildPending.load (std::memory_order_relaxed); }

    /** Number of floats the scratch holds (the maximum block size of the last prepare). */
    int getScratchSize() const noexcept { return scratchSize; }

    /** Coefficients of the side-chain band-pass. */
    const juce::dsp::IIR::Coefficients<float>& getBandCoefficients() const noexcept { return *bandFilter.coefficients; }

    /** Band-pass centres are limited to this fraction of the sample rate so they stay below Nyquist. */
    static constexpr float maxCentreFraction = 0.45f;

private:
    void processChunk (juce::AudioBuffer<float>& output, const float* voice, int start, int length) noexcept;

    double sampleRate = 48000.0;
    std::atomic<float> bandHz { 6000.0f };
    std::atomic<float> threshold { 0.1f };
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    std::atomic<float> ratio { 10.0f };
    float envelope = 0.0f;
    float gain = 1.0f;
    juce::dsp::IIR::Filter<float> bandFilter;
    juce::HeapBlock<float> scratch;
    int scratchSize = 0;
    std::atomic<bool> rebuildPending { false };

    JUCE_DECLARE_NON_COPYABLE (SibilanceDetector)
};
