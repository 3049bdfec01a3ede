/*
 * Fills one sine cycle and the spectra of three raw waveforms when the instance count leaves zero,
 * and drops the transforms when it returns there. One mutex guards both counters and both
 * transitions. The arrays are static, so they outlast the transforms and are refilled at the next
 * first registration.
 */
#include "SynthOscillatorBase.h"

#include <cmath>
#include <mutex>

std::unique_ptr<juce::dsp::FFT> SynthOscillatorBase::forwardFFT;
std::unique_ptr<juce::dsp::FFT> SynthOscillatorBase::inverseFFT;
float SynthOscillatorBase::fftWave[numSpectra][spectrumSize] = {};
float SynthOscillatorBase::sineTable[tableSize] = {};

namespace
{
// std::mutex has a constant initialiser, so it is usable even from other statics' constructors.
std::mutex sInstanceLock;
int sInstanceCount = 0;
int sTableBuildCount = 0;
} // namespace

void SynthOscillatorBase::addInstance()
{
    const std::lock_guard<std::mutex> guard (sInstanceLock);

    // Building inside the lock means a second caller returns only once the tables are complete.
    if (sInstanceCount++ == 0)
        buildTables();
}

void SynthOscillatorBase::removeInstance()
{
    const std::lock_guard<std::mutex> guard (sInstanceLock);

    if (sInstanceCount > 0 && --sInstanceCount == 0)
    {
        forwardFFT.reset();
        inverseFFT.reset();
    }
}

int SynthOscillatorBase::getInstanceCount()
{
    const std::lock_guard<std::mutex> guard (sInstanceLock);
    return sInstanceCount;
}

int SynthOscillatorBase::getTableBuildCount()
{
    const std::lock_guard<std::mutex> guard (sInstanceLock);
    return sTableBuildCount;
}

void SynthOscillatorBase::buildTables()
{
    forwardFFT = std::make_unique<juce::dsp::FFT> (fftOrder);
    inverseFFT = std::make_unique<juce::dsp::FFT> (fftOrder);

    for (auto& row : fftWave)
        std::fill (std::begin (row), std::end (row), 0.0f);

    for (int i = 0; i < tableSize; ++i)
    {
        const auto x = (float) i / (float) tableSize;

        sineTable[i] = std::sin (6.2831855f * x);
        // The mean of -0.5 lands in bin 0, which SynthOscillator::buildTable leaves out.
        fftWave[0][i] = 2.0f * (0.5f - std::abs (x - 0.5f)) - 1.0f; // triangle, -1..0
        fftWave[1][i] = x <= 0.5f ? 1.0f : -1.0f;                  // square, +1 at the midpoint
        fftWave[2][i] = 2.0f * x - 1.0f;                            // rising sawtooth
    }

    // Each row is transformed in place; false keeps the negative-frequency bins, which buildTable
    // copies as mirrors.
    for (auto& row : fftWave)
        forwardFFT->performRealOnlyForwardTransform (row, false);

    ++sTableBuildCount;
}
