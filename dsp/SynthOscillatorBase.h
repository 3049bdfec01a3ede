#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

/** Tables shared by every carrier synthesizer in the process: one cycle of sine and
    the full spectra of triangle, square and sawtooth cycles, plus the 1024-point
    transforms that build them and that the voices use to turn a spectrum back into
    a band-limited cycle.

    The first live `Synth` builds everything and the last one frees the two FFT
    objects, both under one process-wide lock (hosts create and delete instances on
    different threads). Between those two points everything here is read-only. */
class SynthOscillatorBase
{
public:
    /** log2 of the cycle length. */
    static constexpr int fftOrder = 10;
    /** Samples in one cycle (1024). */
    static constexpr int tableSize = 1 << fftOrder;
    /** Floats in a spectrum: 1024 complex bins, real and imaginary parts interleaved. */
    static constexpr int spectrumSize = 2 * tableSize;
    /** Number of stored wave spectra (triangle, square, sawtooth). */
    static constexpr int numSpectra = 3;

    /** Counts a new synthesizer; the first one (of the process, or after the last was
        destroyed) builds the FFT objects and the tables. Any thread. */
    static void addInstance();

    /** Counts a synthesizer down; the last one deletes the FFT objects. Any thread. */
    static void removeInstance();

    /** Number of live synthesizers. */
    static int getInstanceCount();

    /** How many times the tables have been built in this process. */
    static int getTableBuildCount();

    /** One cycle of sine, 1024 samples. */
    static const float* getSineTable() noexcept { return sineTable; }

    /** Spectrum of wave 0 (triangle), 1 (square) or 2 (sawtooth) in the framework's
        real-only layout, bin k at floats 2k and 2k + 1, negative frequencies included. */
    static const float* getSpectrum (int waveIndex) noexcept { return fftWave[waveIndex]; }

    /** The shared inverse transform (stateless between calls, so every audio thread may
        use it at once); null while no synthesizer exists. */
    static const juce::dsp::FFT* getInverseFFT() noexcept { return inverseFFT.get(); }

private:
    static void buildTables();

    static std::unique_ptr<juce::dsp::FFT> forwardFFT;
    static std::unique_ptr<juce::dsp::FFT> inverseFFT;
    static float fftWave[numSpectra][spectrumSize];
    static float sineTable[tableSize];
};
