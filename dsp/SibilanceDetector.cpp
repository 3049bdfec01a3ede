#include "SibilanceDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float sibilanceBandHz = 6000.0f;
constexpr float sibilanceBandQ = 4.0f;
constexpr float sibilanceRatio = 10.0f;
constexpr float attackSeconds = 0.002f;
constexpr float releaseSeconds = 0.030f;
} // namespace

SibilanceDetector::SibilanceDetector() = default;

void SibilanceDetector::setMicPos (float micPos) noexcept
{
    // The band is stored before the flag, so the audio thread never designs from a stale band.
    bandHz.store (sibilanceBandHz, std::memory_order_relaxed);
    rebuildPending.store (true, std::memory_order_release);
    threshold.store (thresholdForMicPos (micPos), std::memory_order_relaxed);
    ratio.store (sibilanceRatio, std::memory_order_relaxed);
}

void SibilanceDetector::setBandHz (float newBandHz) noexcept
{
    bandHz.store (newBandHz, std::memory_order_relaxed);
}

void SibilanceDetector::requestRebuild() noexcept
{
    rebuildPending.store (true, std::memory_order_release);
}

void SibilanceDetector::setThreshold (float newThreshold) noexcept
{
    threshold.store (newThreshold, std::memory_order_relaxed);
}

void SibilanceDetector::setRatio (float newRatio) noexcept
{
    // Below 1 the curve would raise the gain instead of lowering it.
    ratio.store (newRatio >= 1.0f ? newRatio : 1.0f, std::memory_order_relaxed);
}

float SibilanceDetector::thresholdForMicPos (float micPos) noexcept
{
    // Not a number falls back to the parameter's default (1, 0 dB).
    const auto m = micPos >= 0.0f ? std::min (micPos, 1.0f) : (micPos < 0.0f ? 0.0f : 1.0f);
    const auto dB = 60.0f * m - 60.0f;
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * dB);
}

void SibilanceDetector::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;

    scratchSize = std::max (0, maximumBlockSize);

    if (scratchSize > 0)
        scratch.allocate ((size_t) scratchSize, true);
    else
        scratch.free();

    rebuildFilter();

    const auto r = (float) sampleRate;

    if (r > 0.0f)
    {
        attackCoef = 1.0f - std::exp (-1.0f / (attackSeconds * r));
        releaseCoef = 1.0f - std::exp (-1.0f / (releaseSeconds * r));
    }
    else
    {
        attackCoef = 0.0f;
        releaseCoef = 0.0f;
    }

    envelope = 0.0f;
    gain = 1.0f;
}

void SibilanceDetector::rebuildFilter() noexcept
{
    if (sampleRate > 0.0)
    {
        // A centre at or above Nyquist (6 kHz at 12 kHz and below) would make the band-pass unstable.
        const auto maxCentre = maxCentreFraction * (float) sampleRate;
        auto centre = bandHz.load (std::memory_order_relaxed);

        if (! std::isfinite (centre))
            centre = sibilanceBandHz;

        centre = juce::jlimit (std::min (1.0f, maxCentre), maxCentre, centre);

        // Designed into the existing coefficient object: no allocation on the audio thread.
        *bandFilter.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeBandPass (sampleRate, centre, sibilanceBandQ);
    }

    bandFilter.reset();
}

void SibilanceDetector::process (juce::AudioBuffer<float>& output, const float* voice, int numSamples) noexcept
{
    if (rebuildPending.exchange (false, std::memory_order_acquire))
        rebuildFilter();

    const auto n = std::min (numSamples, output.getNumSamples());

    if (n <= 0 || voice == nullptr || scratchSize <= 0)
        return;

    // A block longer than prepared is handled in scratch-sized pieces; state carries across them.
    for (int start = 0; start < n; start += scratchSize)
        processChunk (output, voice, start, std::min (scratchSize, n - start));

    // A non-finite voice would otherwise hold the detector at NaN for good.
    if (! std::isfinite (envelope) || ! std::isfinite (gain))
    {
        envelope = 0.0f;
        gain = 1.0f;
        bandFilter.reset();
    }
}

void SibilanceDetector::processChunk (juce::AudioBuffer<float>& output, const float* voice, int start, int length) noexcept
{
    const auto* source = voice + start;
    auto* band = scratch.get();

    std::copy (source, source + length, band);

    for (int i = 0; i < length; ++i)
        band[i] = bandFilter.processSample (band[i]);

    const auto thr = threshold.load (std::memory_order_relaxed);
    const auto exponent = 1.0f - 1.0f / ratio.load (std::memory_order_relaxed);
    const auto numChannels = output.getNumChannels();
    auto* const* channels = output.getArrayOfWritePointers();

    for (int i = 0; i < length; ++i)
    {
        const auto a = std::abs (band[i]);
        envelope += (a - envelope) * (a > envelope ? attackCoef : releaseCoef);

        auto target = 1.0f;

        // Reduction curve: (envelope / threshold)^-(1 - 1/ratio) above the threshold.
        if (envelope > thr && thr > 0.0f)
            target = 1.0f / std::pow (envelope / thr, exponent);

        target = juce::jlimit (0.0f, 1.0f, target);

        // The voice comes in with the fast coefficient, the talkbox returns with the slow one.
        gain += (target - gain) * (gain > target ? attackCoef : releaseCoef);

        const auto v = source[i];
        const auto voiceShare = 1.0f - gain;

        for (int c = 0; c < numChannels; ++c)
        {
            auto& out = channels[c][start + i];
            out = gain * out + voiceShare * v;
        }
    }
}
