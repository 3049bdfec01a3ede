/*
 * Runs each channel through a bell filter sample by sample and blends the result with the dry
 * input. Parameter writes only move atomics and a counter; the audio thread compares that counter
 * at the start of a block and redesigns the filters when it differs. Construction and preparation
 * run the same design step directly, so coefficients exist before the first block.
 */
#include "VocalEQ.h"

#include "Decibels.h"
#include "FilterCornerLimit.h"

#include <cmath>

namespace
{
    constexpr float bellQ = 0.9f;
}

void VocalEQ::ParameterBlock::write (float newMix, float newBellGainDb, float newLopassHz,
                                     float newBellHz, float newHighpassHz) noexcept
{
    mix.store (newMix, std::memory_order_relaxed);
    bellGainDb.store (newBellGainDb, std::memory_order_relaxed);
    lopassHz.store (newLopassHz, std::memory_order_relaxed);
    bellHz.store (newBellHz, std::memory_order_relaxed);
    highpassHz.store (newHighpassHz, std::memory_order_relaxed);
    // Release order publishes the stores above: a reader that acquires this count sees these
    // values or newer ones.
    changeCounter.fetch_add (1, std::memory_order_release);
}

VocalEQ::Settings VocalEQ::ParameterBlock::read() const noexcept
{
    Settings s;
    // Taken first, so a write racing with the loads below can only cause one redesign too many,
    // not a missed one.
    s.changeCounter = changeCounter.load (std::memory_order_acquire);
    s.mix = mix.load (std::memory_order_relaxed);
    s.bellGainDb = bellGainDb.load (std::memory_order_relaxed);
    s.lopassHz = lopassHz.load (std::memory_order_relaxed);
    s.bellHz = bellHz.load (std::memory_order_relaxed);
    s.highpassHz = highpassHz.load (std::memory_order_relaxed);
    return s;
}

VocalEQ::VocalEQ()
{
    // Turn each filter's own coefficient set into a biquad now, so that the state resize that
    // follows an order change happens here and never on the audio thread.
    updateFilters();

    for (int c = 0; c < 2; ++c)
    {
        lowpassFilters[c].reset();
        bellFilters[c].reset();
        highpassFilters[c].reset();
    }
}

void VocalEQ::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    // A rejected rate keeps the previous one, 48 kHz at first.
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    for (int c = 0; c < 2; ++c)
    {
        lowpassFilters[c].reset();
        bellFilters[c].reset();
        highpassFilters[c].reset();
    }

    // Called without looking at the counter, because a new rate shifts every coefficient even when
    // no setting changed.
    updateFilters();
}

void VocalEQ::updateFilters() noexcept
{
    using Designs = juce::dsp::IIR::ArrayCoefficients<float>;

    const auto settings = params.read();

    // The peak design takes a linear gain: 0 dB gives 1, which makes the bell transparent, and +6
    // dB gives about 2. One design serves both channels.
    const auto bell = Designs::makePeakFilter (sampleRate,
                                               limitCornerBelowNyquist (settings.bellHz, sampleRate),
                                               bellQ,
                                               decibelsToGain (settings.bellGainDb));
    const auto lowpass = Designs::makeLowPass (sampleRate, limitCornerBelowNyquist (settings.lopassHz, sampleRate));
    const auto highpass = Designs::makeHighPass (sampleRate, limitCornerBelowNyquist (settings.highpassHz, sampleRate));

    for (int c = 0; c < 2; ++c)
    {
        *lowpassFilters[c].coefficients = lowpass;
        *bellFilters[c].coefficients = bell;
        *highpassFilters[c].coefficients = highpass;
    }

    lastApplied = settings;
}

void VocalEQ::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto m = params.mix.load (std::memory_order_relaxed);

    if (! (m > 0.0f))
        return;

    // Tested for inequality, not order, so the counter may wrap around.
    if (params.changeCounter.load (std::memory_order_acquire) != lastApplied.changeCounter)
        updateFilters();

    const auto w = juce::jmin (m, 1.0f);
    const auto channels = juce::jmin (buffer.getNumChannels(), 2);
    const auto n = juce::jmin (numSamples, buffer.getNumSamples());

    for (int c = 0; c < channels; ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        auto& lowpass = lowpassFilters[c];
        auto& bell = bellFilters[c];
        auto& highpass = highpassFilters[c];

        for (int i = 0; i < n; ++i)
        {
            const auto x = samples[i];
            auto s = applyLowpass ? lowpass.processSample (x) : x;
            s = bell.processSample (s);

            if (applyHighpass)
                s = highpass.processSample (s);

            // At the bell's centre, +6 dB with w = 0.5 gives 0.5 + 0.5 * 2 = 1.5, about +3.5 dB.
            samples[i] = (1.0f - w) * x + w * s;
        }

        // A NaN or infinity leaves a biquad's state non-finite for good, and with it every later
        // output while the mix is above 0; it shows in the block's last output, so the channel's
        // filters start afresh and the next block is clean.
        if (n > 0 && ! std::isfinite (samples[n - 1]))
        {
            lowpass.reset();
            bell.reset();
            highpass.reset();
        }
        else
        {
            // Per-sample filtering does not flush denormals itself, so a decaying tail is snapped
            // to zero once per block.
            bell.snapToZero();
        }
    }
}
