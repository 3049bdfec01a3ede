/*
 * Compresses a copy of the signal and mixes it back over the untouched dry samples, so both are at
 * hand when the output is formed. Settings travel one way: a writer stores them in the atomic
 * block and bumps a counter, and the audio thread hands them to the compressor when that counter
 * differs from the last one applied. Preparation must come first, because a prepared size of 0
 * makes processing return at once.
 */
#include "VocalCompressor.h"

#include "Decibels.h"

#include <cmath>

void VocalCompressor::ParameterBlock::write (float newMix, float newGainDb, float newThresholdDb,
                                             float newAttackMs, float newReleaseMs) noexcept
{
    mix.store (newMix, std::memory_order_relaxed);
    gainDb.store (newGainDb, std::memory_order_relaxed);
    thresholdDb.store (newThresholdDb, std::memory_order_relaxed);
    attackMs.store (newAttackMs, std::memory_order_relaxed);
    releaseMs.store (newReleaseMs, std::memory_order_relaxed);
    changeCounter.fetch_add (1, std::memory_order_release);
}

VocalCompressor::Settings VocalCompressor::ParameterBlock::read() const noexcept
{
    Settings s;
    // The counter is loaded before the values, so a write landing in between leaves new values
    // under an old count and the next block applies them again. Loaded last, it could mark stale
    // values as current.
    s.changeCounter = changeCounter.load (std::memory_order_acquire);
    s.mix = mix.load (std::memory_order_relaxed);
    s.gainDb = gainDb.load (std::memory_order_relaxed);
    s.thresholdDb = thresholdDb.load (std::memory_order_relaxed);
    s.attackMs = attackMs.load (std::memory_order_relaxed);
    s.releaseMs = releaseMs.load (std::memory_order_relaxed);
    return s;
}

float VocalCompressor::makeUpGain (float gainDb, float thresholdDb) noexcept
{
    // 0.75 is 1 - 1/4, tied to the 4:1 ratio: with threshold -18 dB, a 0 dB peak leaves at -18 +
    // 18/4 = -13.5 dB, and the 13.5 dB added here (a factor of about 4.73) restores it.
    return decibelsToGain (gainDb - 0.75f * thresholdDb);
}

void VocalCompressor::prepare (double sampleRate, int maximumBlockSize)
{
    // The negated test also rejects a NaN rate.
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)) || maximumBlockSize <= 0)
    {
        preparedBlockSize = 0;
        return;
    }

    preparedBlockSize = maximumBlockSize;
    compressor.prepare ({ sampleRate, static_cast<juce::uint32> (maximumBlockSize), 2 });
    workBuffer.setSize (2, maximumBlockSize, false, true, true);
    applySettings();
}

void VocalCompressor::applySettings() noexcept
{
    const auto settings = params.read();

    compressor.setThreshold (settings.thresholdDb);
    compressor.setRatio (ratio);
    compressor.setAttack (settings.attackMs);
    compressor.setRelease (settings.releaseMs);

    lastApplied = settings;
}

void VocalCompressor::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto m = params.mix.load (std::memory_order_relaxed);

    // Written so that a NaN mix skips too. Changes made meanwhile stay pending, since the counter
    // is compared only after this point.
    if (! (m > 0.0f) || preparedBlockSize <= 0)
        return;

    if (params.changeCounter.load (std::memory_order_acquire) != lastApplied.changeCounter)
        applySettings();

    const auto channels = juce::jmin (buffer.getNumChannels(), 2);
    const auto total = juce::jmin (numSamples, buffer.getNumSamples());
    const auto w = juce::jmin (m, 1.0f);
    const auto g = makeUpGain (params.gainDb.load (std::memory_order_relaxed),
                               params.thresholdDb.load (std::memory_order_relaxed));
    const auto wetScale = g * w;

    if (channels <= 0 || total <= 0)
        return;

    // The work buffer holds preparedBlockSize samples: longer blocks go in pieces.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        // With 512 prepared and 1200 samples, the pieces are 512, 512 and 176; the envelope
        // carries on across them.
        const auto n = juce::jmin (preparedBlockSize, total - start);

        for (int c = 0; c < channels; ++c)
            workBuffer.copyFrom (c, 0, buffer, c, start, n);

        juce::dsp::AudioBlock<float> work (workBuffer.getArrayOfWritePointers(), static_cast<size_t> (channels),
                                           0, static_cast<size_t> (n));
        compressor.process (juce::dsp::ProcessContextReplacing<float> (work));

        auto envelopeLost = false;

        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer.getWritePointer (c, start);
            const auto* compressed = workBuffer.getReadPointer (c);

            for (int i = 0; i < n; ++i)
                out[i] = (1.0f - w) * out[i] + wetScale * compressed[i];

            envelopeLost = envelopeLost || ! std::isfinite (compressed[n - 1]);
        }

        // A NaN or infinity turns the envelope NaN for good, and with it the gain of every later
        // sample; the last compressed sample shows it, so the envelope starts afresh.
        if (envelopeLost)
            compressor.reset();
    }
}
