#include "SynthOscillator.h"

#include <algorithm>
#include <cmath>

namespace
{
// 2^(1/12): the headroom, in frequency, that a table rebuilt for a moving pitch leaves each way.
constexpr float semitone = 1.0594631f;

// Up to this many harmonics are added to or taken from a held table one by one (a few operations
// per table sample each); beyond, a whole new table by the inverse transform costs less.
constexpr int maxHarmonicsChangedInPlace = 32;

// Harmonics of a pitch below half the sample rate: the integer part of 1 / (2 * increment), at
// most 512; a standing or vanishing increment keeps every bin.
int harmonicsBelowNyquist (float increment) noexcept
{
    const auto harmonics = increment > 0.0f ? 1.0 / (2.0 * (double) increment) : (double) SynthOscillator::maxHarmonics;
    return harmonics >= (double) SynthOscillator::maxHarmonics ? SynthOscillator::maxHarmonics : (int) harmonics;
}
} // namespace

void SynthOscillator::setWaveIndex (int newWaveIndex) noexcept
{
    waveIndex = (newWaveIndex >= 0 && newWaveIndex < SynthOscillatorBase::numSpectra) ? newWaveIndex : -1;
}

void SynthOscillator::setFrequency (double sampleRate, int note, double cents) noexcept
{
    const auto increment = sampleRate > 0.0
                               ? std::pow (2.0, cents / 1200.0) * 440.0 * std::pow (2.0, (note - 69) / 12.0) / sampleRate
                               : 0.0;

    phaseIncrement = std::isfinite (increment) ? (float) increment : 0.0f;
    harmonicLimit = harmonicsBelowNyquist (phaseIncrement);

    if (note == lastNote && sampleRate == tableSampleRate && ! tableIsStale())
    {
        followPitch();
        return;
    }

    lastNote = note;
    tableSampleRate = sampleRate;

    if (waveIndex < 0)
    {
        tableWaveIndex = -1; // the table no longer matches this note
        return;
    }

    buildNoteTable();
}

void SynthOscillator::refreshTable (int numSamples) noexcept
{
    if (tableIsStale())
    {
        buildNoteTable();
        return;
    }

    followPitch();
    settleWhenStill (numSamples);
}

void SynthOscillator::buildNoteTable() noexcept
{
    // A new note (or waveform, or rate) switches at once, as a new note should.
    crossfadeSamplesLeft = 0;
    buildTable (harmonicLimit);
    restHarmonics = harmonicLimit;
    restIncrement = phaseIncrement;
    switchIncrement = phaseIncrement;
    switchedForRise = false;
}

void SynthOscillator::followPitch() noexcept
{
    if (waveIndex < 0 || tableWaveIndex != waveIndex)
        return; // the sine needs no table, and a table of another waveform waits for a rebuild

    if (harmonicLimit < tableHarmonics)
    {
        // Risen past the table: keep the harmonics of a pitch a semitone higher still (falling back
        // to the current limit where that would drop the fundamental).
        const auto harmonics = harmonicsBelowNyquist (phaseIncrement * semitone);
        crossfadeToTable (harmonics >= 2 ? harmonics : harmonicLimit);
    }
    else if (tableHarmonics < harmonicLimit)
    {
        // Room for more: take the harmonics of the pitch that sounds (all of them below half the rate
        // already) once the pitch is a semitone below the one the table was switched at, or back at
        // or below the pitch the note started or rested at, unless the table was only just cut for a
        // rise above that pitch (a pitch hovering there would switch at every crossing).
        const auto fallenASemitone = phaseIncrement * semitone <= switchIncrement;
        const auto backAtRest = tableHarmonics < restHarmonics && phaseIncrement <= restIncrement && ! switchedForRise;

        if (fallenASemitone || backAtRest)
            crossfadeToTable (harmonicLimit, harmonicLimit == restHarmonics); // the resting table, bit for bit
    }
}

void SynthOscillator::settleWhenStill (int numSamples) noexcept
{
    if (phaseIncrement != stillIncrement)
    {
        stillIncrement = phaseIncrement;
        stillSamples = 0;
    }
    else if (stillSamples >= settleSamples && waveIndex >= 0 && tableWaveIndex == waveIndex
             && (tableHarmonics != harmonicLimit || ! tableBuiltWhole))
    {
        // The pitch has come to rest: the table a new note here would have, to the bit, which the
        // pitch now returns to as it would to a struck note's.
        crossfadeToTable (harmonicLimit, true);
        restHarmonics = harmonicLimit;
        restIncrement = phaseIncrement;
    }

    stillSamples = std::min (settleSamples, stillSamples + std::max (0, numSamples));
}

void SynthOscillator::crossfadeToTable (int harmonics, bool rebuildWhole) noexcept
{
    // The crossfade starts from what is heard now: within a running crossfade that is the blend.
    if (crossfadeSamplesLeft > 0)
    {
        const auto position = getCrossfadePosition();

        for (size_t i = 0; i < (size_t) tableSize; ++i)
            previousCycle[i] += (wavetable[i] - previousCycle[i]) * position;
    }
    else
    {
        std::copy (wavetable.begin(), wavetable.begin() + tableSize, previousCycle.begin());
    }

    const auto previousHarmonics = tableHarmonics;

    if (rebuildWhole || harmonics < 2 || std::abs (harmonics - tableHarmonics) > maxHarmonicsChangedInPlace)
        buildTable (harmonics);
    else
        changeHarmonicsInPlace (harmonics);

    switchedForRise = harmonics < previousHarmonics;
    switchIncrement = phaseIncrement;
    crossfadeSamplesLeft = crossfadeSamples;
}

void SynthOscillator::changeHarmonicsInPlace (int harmonics) noexcept
{
    // The inverse transform puts bin k and its mirror into the cycle as Re (X[k] e^(j 2 pi k i / N)) * 2 / N;
    // that term is added for each harmonic that joins and subtracted for each that leaves. Four
    // consecutive samples are turned on together by e^(j 2 pi 4k / N), and every 64 samples the four
    // are taken afresh from the shared sine table, so rounding cannot build up.
    constexpr int lanes = 4;
    constexpr int reseedEvery = 64;
    constexpr int mask = tableSize - 1;
    constexpr int quarter = tableSize / 4;

    const auto* spectrum = SynthOscillatorBase::getSpectrum (waveIndex);
    const auto* sine = SynthOscillatorBase::getSineTable();
    const auto scale = (harmonics > tableHarmonics ? 2.0f : -2.0f) / (float) tableSize;
    const auto cosine = [sine] (int m) { return sine[(m + quarter) & mask]; };

    for (int k = std::max (1, std::min (harmonics, tableHarmonics)); k < std::max (harmonics, tableHarmonics); ++k)
    {
        const auto re = scale * spectrum[2 * k];
        const auto im = scale * spectrum[2 * k + 1];
        const auto stepRe = cosine (lanes * k), stepIm = sine[(lanes * k) & mask];

        for (int start = 0; start < tableSize; start += reseedEvery)
        {
            float zRe[lanes], zIm[lanes];

            for (int l = 0; l < lanes; ++l)
            {
                const auto m = (k * (start + l)) & mask;
                zRe[l] = re * cosine (m) - im * sine[m];
                zIm[l] = re * sine[m] + im * cosine (m);
            }

            for (int i = start; i < start + reseedEvery; i += lanes)
            {
                for (int l = 0; l < lanes; ++l)
                {
                    wavetable[(size_t) (i + l)] += zRe[l];
                    const auto turnedRe = zRe[l] * stepRe - zIm[l] * stepIm;
                    zIm[l] = zRe[l] * stepIm + zIm[l] * stepRe;
                    zRe[l] = turnedRe;
                }
            }
        }
    }

    tableHarmonics = harmonics;
    tableBuiltWhole = false;
}

void SynthOscillator::buildTable (int harmonics) noexcept
{
    std::fill (wavetable.begin(), wavetable.end(), 0.0f);
    tableWaveIndex = waveIndex;
    tableHarmonics = harmonics;
    tableBuiltWhole = true;

    const auto* fft = SynthOscillatorBase::getInverseFFT();

    if (harmonics < 2 || fft == nullptr)
        return; // pitch above a quarter of the rate (or no synthesizer alive): the table stays silent

    const auto* spectrum = SynthOscillatorBase::getSpectrum (waveIndex);

    for (int k = 1; k < harmonics; ++k)
    {
        const auto mirror = tableSize - k;
        wavetable[(size_t) (2 * k)] = spectrum[2 * k];
        wavetable[(size_t) (2 * k + 1)] = spectrum[2 * k + 1];
        wavetable[(size_t) (2 * mirror)] = spectrum[2 * mirror];
        wavetable[(size_t) (2 * mirror + 1)] = spectrum[2 * mirror + 1];
    }

    fft->performRealOnlyInverseTransform (wavetable.data());
}
