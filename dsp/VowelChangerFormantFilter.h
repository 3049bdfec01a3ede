#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** Three-band vowel formant filter: band-passes on the formants of a vowel, their weighted
    sum soft-clipped and added back to the signal with a gain that grows with "character".

    Threads: setCharacter / setVowelWeights may run on any thread (relaxed atomics);
    prepare runs outside the audio callback; process and _updateEQCurves belong to the
    audio thread. Nothing allocates after prepare.
*/
template <typename SampleType>
class VowelChangerFormantFilter
{
public:
    /** Constructs with the first vowel's formants, zero weights and default filter coefficients. */
    VowelChangerFormantFilter();

    /** Clears the filter state and designs the band-passes for a new rate [Hz]; weights return to 0. */
    void prepare (float newSampleRate);

    /** Sets the three vowel weights from "character" (0..1); safe from any thread. */
    void setCharacter (float character) noexcept;

    /** Sets the weights [percent, 0..100] of the first, second and third vowel; any thread. */
    void setVowelWeights (float weightA, float weightB, float weightC) noexcept;

    /** Blends the formant frequencies from the weights and redesigns all six band-passes in place (audio thread). */
    void _updateEQCurves() noexcept;

    /** Recomputes the coefficients, then filters every channel of the buffer in place (audio thread). */
    void process (juce::AudioBuffer<SampleType>& buffer) noexcept;

    /** Weight [percent] of vowel 0 (A), 1 (B) or 2 (C). */
    float getVowelWeight (int index) const noexcept;

    /** Formant frequency [Hz] of band 0..2 as of the last coefficient update. */
    float getFormantFrequency (int index) const noexcept;

    /** The sample rate [Hz] the band-passes are designed for. */
    float getSampleRate() const noexcept { return sampleRate; }

    /** Coefficients of band 0..2 for channel parity 0 or 1. */
    const juce::dsp::IIR::Coefficients<SampleType>& getBandCoefficients (int band, int parity) const noexcept;

    /** Linear gain of the shaped band sum at amount 0..1: 10^(1.5 amount) (+30 dB at 1). */
    static float wetGainForAmount (float amount) noexcept;

    /** Linear gain of the whole output at amount 0..1: 10^(-0.75 amount) (-15 dB at 1). */
    static float outputGainForAmount (float amount) noexcept;

    /** Band-pass centres are limited to this fraction of the sample rate so they stay below Nyquist. */
    static constexpr float maxCentreFraction = 0.45f;

private:
    using Filter = juce::dsp::IIR::Filter<SampleType>;

    void resetFilterPair (int parity) noexcept;

    float sampleRate = 44100.0f;
    float formantQ = 5.0f;
    std::atomic<float> vowelWeight[3] { { 0.0f }, { 0.0f }, { 0.0f } };
    float formantFreq[3] { 660.0f, 1700.0f, 2400.0f };
    float bandGainDb[3] { 0.0f, -15.0f, -9.0f };
    float vowelA[3] { 660.0f, 1700.0f, 2400.0f };
    float vowelB[3] { 270.0f, 2300.0f, 3000.0f };
    float vowelC[3] { 300.0f, 870.0f, 2250.0f };
    Filter bandFilters[3][2];

    // Linear band gains of bandGainDb, and the amount the current coefficients were designed for.
    float bandGain[3] { 1.0f, 1.0f, 1.0f };
    float blockAmount = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (VowelChangerFormantFilter)
};
