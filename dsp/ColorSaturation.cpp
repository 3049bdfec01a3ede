#include "ColorSaturation.h"

#include "Decibels.h"
#include "FilterCornerLimit.h"

#include <cmath>

void ColorSaturation::ParameterBlock::write (float newMix, float newGainDb, int newType,
                                             float newDrive, float newTone) noexcept
{
    mix.store (newMix, std::memory_order_relaxed);
    gainDb.store (newGainDb, std::memory_order_relaxed);
    type.store (newType, std::memory_order_relaxed);
    drive.store (newDrive, std::memory_order_relaxed);
    tone.store (newTone, std::memory_order_relaxed);
    changeCounter.fetch_add (1, std::memory_order_release);
}

ColorSaturation::Settings ColorSaturation::ParameterBlock::read() const noexcept
{
    Settings s;
    s.changeCounter = changeCounter.load (std::memory_order_acquire);
    s.mix = mix.load (std::memory_order_relaxed);
    s.gainDb = gainDb.load (std::memory_order_relaxed);
    s.type = type.load (std::memory_order_relaxed);
    s.drive = drive.load (std::memory_order_relaxed);
    s.tone = tone.load (std::memory_order_relaxed);
    return s;
}

ColorSaturation::ColorSaturation()
{
    using Oversampler = juce::dsp::Oversampling<float>;

    // Two 2x polyphase IIR half-band stages: 1x->2x, then 2x->4x (normalised transition width,
    // stop-band attenuation in dB; up-sampling first, then down-sampling).
    oversampling.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    oversampling.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.10f, -80.0f, 0.12f, -65.0f);
    oversampling.setUsingIntegerLatency (false);

    updateTone();
}

void ColorSaturation::prepare (double newSampleRate, int maximumBlockSize)
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    preparedBlockSize = juce::jmax (0, maximumBlockSize);

    if (preparedBlockSize > 0)
    {
        oversampling.initProcessing (static_cast<size_t> (preparedBlockSize));
        oversampling.reset();
    }

    wetBuffer.setSize (2, preparedBlockSize, false, true, true);

    for (auto& filter : toneFilters)
        filter.reset();

    updateTone();
}

void ColorSaturation::updateTone() noexcept
{
    const auto settings = params.read();
    const auto designRate = oversamplingFactor * sampleRate;
    const auto corner = limitCornerBelowNyquist (toneCornerHz (settings.tone), designRate);
    const auto tone = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (designRate, corner);

    for (auto& filter : toneFilters)
        *filter.coefficients = tone;

    lastApplied = settings;
}

namespace
{
    /** Single-precision tanh within about 3e-7 relative (9e-8 absolute) of the exact value, at a fifth
        of the library's cost: odd Taylor series to x^9 below |x| = 0.25, 1 - 2 / (e^(2|x|) + 1) above,
        and exactly +-1 beyond |x| = 9, where tanh rounds to 1 in single precision. Never above 1 in
        magnitude. */
    inline float saturate (float x) noexcept
    {
        const auto a = std::abs (x);

        if (a < 0.25f)
        {
            const auto x2 = x * x;
            return x * (1.0f + x2 * (-1.0f / 3.0f + x2 * (2.0f / 15.0f + x2 * (-17.0f / 315.0f + x2 * (62.0f / 2835.0f)))));
        }

        if (a > 9.0f)
            return std::copysign (1.0f, x);

        return std::copysign (1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f), x);
    }

    template <typename CurveFunction>
    void bendChannel (float* samples, size_t numSamples, CurveFunction curve) noexcept
    {
        for (size_t i = 0; i < numSamples; ++i)
            samples[i] = saturate (curve (samples[i]));
    }
}

void ColorSaturation::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto m = params.mix.load (std::memory_order_relaxed);

    if (! (m > 0.0f) || preparedBlockSize <= 0)
        return;

    if (params.changeCounter.load (std::memory_order_acquire) != lastApplied.changeCounter)
        updateTone();

    const auto w = juce::jmin (m, 1.0f);
    const auto g = decibelsToGain (params.gainDb.load (std::memory_order_relaxed));
    const auto wetScale = g * w;
    const auto rawDrive = params.drive.load (std::memory_order_relaxed);
    const auto d = rawDrive > 0.0f ? juce::jmin (rawDrive, 1.0f) : 0.0f;  // NaN counts as 0
    const auto t = params.type.load (std::memory_order_relaxed);
    const auto channels = juce::jmin (buffer.getNumChannels(), 2);
    const auto total = juce::jmin (numSamples, buffer.getNumSamples());

    if (channels <= 0 || total <= 0)
        return;

    const auto tapeGain = 1.0f + 4.0f * d;
    const auto tubeAmount = 0.5f * d;
    const auto transistorAmount = 0.3f * d;

    // The oversampler and the wet buffer hold preparedBlockSize samples: longer blocks go in pieces.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        const auto n = juce::jmin (preparedBlockSize, total - start);

        const juce::dsp::AudioBlock<float> input (buffer.getArrayOfWritePointers(), static_cast<size_t> (channels),
                                                  static_cast<size_t> (start), static_cast<size_t> (n));
        auto up = oversampling.processSamplesUp (input);

        for (int c = 0; c < channels; ++c)
        {
            auto channel = up.getSingleChannelBlock (static_cast<size_t> (c));
            auto* samples = channel.getChannelPointer (0);
            const auto count = channel.getNumSamples();

            if (t == tube)
                bendChannel (samples, count, [tubeAmount] (float x) { return x + tubeAmount * x * x; });
            else if (t == transistor)
                bendChannel (samples, count, [transistorAmount] (float x) { return x + transistorAmount * x * x * x; });
            else
                bendChannel (samples, count, [tapeGain] (float x) { return x * tapeGain; });

            // Sample by sample this is the same as filtering after each curve value.
            toneFilters[c].process (juce::dsp::ProcessContextReplacing<float> (channel));
        }

        juce::dsp::AudioBlock<float> wet (wetBuffer.getArrayOfWritePointers(), static_cast<size_t> (channels),
                                          0, static_cast<size_t> (n));
        oversampling.processSamplesDown (wet);

        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer.getWritePointer (c, start);
            const auto* wetSamples = wetBuffer.getReadPointer (c);

            for (int i = 0; i < n; ++i)
                out[i] = (1.0f - w) * out[i] + wetScale * wetSamples[i];
        }
    }
}
