#include "SynthOscillator.h"

#include <cmath>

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

    // Harmonics of the played pitch below half the sample rate; a standing or vanishing
    // increment keeps every bin.
    const auto harmonics = phaseIncrement > 0.0f ? 1.0 / (2.0 * (double) phaseIncrement) : (double) maxHarmonics;
    harmonicLimit = harmonics >= (double) maxHarmonics ? maxHarmonics : (int) harmonics;

    if (note == lastNote && sampleRate == tableSampleRate && ! tableIsStale())
        return;

    lastNote = note;
    tableSampleRate = sampleRate;

    if (waveIndex < 0)
    {
        tableWaveIndex = -1; // the table no longer matches this note
        return;
    }

    buildTable();
}

void SynthOscillator::refreshTable() noexcept
{
    if (tableIsStale())
        buildTable();
}

void SynthOscillator::buildTable() noexcept
{
    std::fill (wavetable.begin(), wavetable.end(), 0.0f);
    tableWaveIndex = waveIndex;

    const auto* fft = SynthOscillatorBase::getInverseFFT();

    if (harmonicLimit < 2 || fft == nullptr)
        return; // pitch above a quarter of the rate (or no synthesizer alive): the table stays silent

    const auto* spectrum = SynthOscillatorBase::getSpectrum (waveIndex);

    for (int k = 1; k < harmonicLimit; ++k)
    {
        const auto mirror = tableSize - k;
        wavetable[(size_t) (2 * k)] = spectrum[2 * k];
        wavetable[(size_t) (2 * k + 1)] = spectrum[2 * k + 1];
        wavetable[(size_t) (2 * mirror)] = spectrum[2 * mirror];
        wavetable[(size_t) (2 * mirror + 1)] = spectrum[2 * mirror + 1];
    }

    fft->performRealOnlyInverseTransform (wavetable.data());
}
