#include "VowelChangerFormantFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
// Decibels to linear gain in single precision; exactly 0 at or below -100 dB.
float linearFromDecibels (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * dB);
}
} // namespace

template <typename SampleType>
VowelChangerFormantFilter<SampleType>::VowelChangerFormantFilter()
{
    for (int k = 0; k < 3; ++k)
        bandGain[k] = linearFromDecibels (bandGainDb[k]);
}

template <typename SampleType>
void VowelChangerFormantFilter<SampleType>::prepare (float newSampleRate)
{
    sampleRate = newSampleRate;

    for (auto& pair : bandFilters)
        for (auto& filter : pair)
            filter.reset();

    _updateEQCurves();

    // The first design changes the filters' order from the framework's first-order default
    // to second order; resetting here sizes their state now instead of on the audio thread.
    resetFilterPair (0);
    resetFilterPair (1);

    if (sampleRate > 0.0f)
    {
        formantQ = 5.0f;

        for (auto& weight : vowelWeight)
            weight.store (0.0f, std::memory_order_relaxed);
    }
}

template <typename SampleType>
void VowelChangerFormantFilter<SampleType>::setCharacter (float character) noexcept
{
    // Not a number counts as 0; the range is 0..1.
    const auto l = character >= 0.0f ? std::min (character, 1.0f) : 0.0f;
    float a = 0.0f, b = 0.0f, c = 0.0f;

    if (l < 0.33f)
    {
        c = l / 0.33f * 100.0f;
    }
    else if (l < 0.67f)
    {
        const auto t = (l - 0.33f) / 0.34f;
        c = (1.0f - t) * 100.0f;
        b = t * 100.0f;
    }
    else
    {
        const auto t = (l - 0.67f) / 0.33f;
        b = (1.0f - t) * 100.0f;
        a = t * 100.0f;
    }

    setVowelWeights (a, b, c);
}

template <typename SampleType>
void VowelChangerFormantFilter<SampleType>::setVowelWeights (float weightA, float weightB, float weightC) noexcept
{
    vowelWeight[2].store (weightC, std::memory_order_relaxed);
    vowelWeight[1].store (weightB, std::memory_order_relaxed);
    vowelWeight[0].store (weightA, std::memory_order_relaxed);
}

template <typename SampleType>
void VowelChangerFormantFilter<SampleType>::_updateEQCurves() noexcept
{
    const auto a = vowelWeight[0].load (std::memory_order_relaxed) / 100.0f;
    const auto b = vowelWeight[1].load (std::memory_order_relaxed) / 100.0f;
    const auto c = vowelWeight[2].load (std::memory_order_relaxed) / 100.0f;
    const auto e = a + b + c;

    // The block's gains follow the same weights as its coefficients.
    blockAmount = std::max ({ a, b, c });

    if (! std::isfinite (blockAmount))
        blockAmount = 0.0f;

    // Weighted mean of the three vowels, so a single non-zero weight gives that vowel exactly.
    for (int k = 0; k < 3; ++k)
        formantFreq[k] = (e >= 0.01f && std::isfinite (e)) ? (a * vowelA[k] + b * vowelB[k] + c * vowelC[k]) / e
                                                           : vowelA[k];

    if (! (sampleRate > 0.0f))
        return;

    // A centre at or above Nyquist would put the poles on or outside the unit circle.
    const auto maxCentre = maxCentreFraction * sampleRate;

    for (int k = 0; k < 3; ++k)
    {
        const auto centre = juce::jlimit (1.0f, maxCentre, formantFreq[k]);
        const auto values = juce::dsp::IIR::ArrayCoefficients<SampleType>::makeBandPass (
            (double) sampleRate, (SampleType) centre, (SampleType) formantQ);

        // Assigning into the existing coefficient objects keeps the audio thread allocation-free.
        for (auto& filter : bandFilters[k])
            *filter.coefficients = values;
    }
}

template <typename SampleType>
void VowelChangerFormantFilter<SampleType>::process (juce::AudioBuffer<SampleType>& buffer) noexcept
{
    _updateEQCurves();

    const auto numSamples = buffer.getNumSamples();
    const auto gWet = (SampleType) wetGainForAmount (blockAmount);
    const auto gOut = (SampleType) outputGainForAmount (blockAmount);
    const auto g0 = (SampleType) bandGain[0];
    const auto g1 = (SampleType) bandGain[1];
    const auto g2 = (SampleType) bandGain[2];

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto parity = channel % 2;
        auto& f0 = bandFilters[0][parity];
        auto& f1 = bandFilters[1][parity];
        auto& f2 = bandFilters[2][parity];
        auto* data = buffer.getWritePointer (channel);
        SampleType lastSum = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = data[i];
            const auto y = f0.processSample (x) * g0 + f1.processSample (x) * g1 + f2.processSample (x) * g2;
            lastSum = y;

            // Cubic soft clip of the limited band sum: 1.5 s - 0.5 s^3 maps +-1 to +-1.
            auto s = juce::jlimit ((SampleType) -1, (SampleType) 1, y);
            s = (SampleType) 1.5 * s - (SampleType) 0.5 * s * s * s;
            s = juce::jlimit ((SampleType) -1, (SampleType) 1, s);

            data[i] = gOut * (x + gWet * s);
        }

        // A non-finite input leaves the recursive state non-finite for good; start it afresh.
        if (! std::isfinite ((double) lastSum))
            resetFilterPair (parity);
    }
}

template <typename SampleType>
float VowelChangerFormantFilter<SampleType>::getVowelWeight (int index) const noexcept
{
    return vowelWeight[juce::jlimit (0, 2, index)].load (std::memory_order_relaxed);
}

template <typename SampleType>
float VowelChangerFormantFilter<SampleType>::getFormantFrequency (int index) const noexcept
{
    return formantFreq[juce::jlimit (0, 2, index)];
}

template <typename SampleType>
const juce::dsp::IIR::Coefficients<SampleType>&
    VowelChangerFormantFilter<SampleType>::getBandCoefficients (int band, int parity) const noexcept
{
    return *bandFilters[juce::jlimit (0, 2, band)][parity & 1].coefficients;
}

template <typename SampleType>
float VowelChangerFormantFilter<SampleType>::wetGainForAmount (float amount) noexcept
{
    return linearFromDecibels (30.0f * amount);
}

template <typename SampleType>
float VowelChangerFormantFilter<SampleType>::outputGainForAmount (float amount) noexcept
{
    return linearFromDecibels (-15.0f * amount);
}

template <typename SampleType>
void VowelChangerFormantFilter<SampleType>::resetFilterPair (int parity) noexcept
{
    for (auto& pair : bandFilters)
        pair[parity].reset();
}

template class VowelChangerFormantFilter<float>;
template class VowelChangerFormantFilter<double>;
