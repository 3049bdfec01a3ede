#pragma once

#include <vector>

/** Small measurements on rendered audio, shared by the unit tests. Mono float signals. */
namespace SignalAnalysis
{
/** Root-mean-square level of numSamples samples (0 for none). */
double rms (const float* data, int numSamples);

/** Peak magnitude in dB (20 log10 |x|max); -200 for silence. */
double peakDb (const float* data, int numSamples);

/** Hann-windowed DFT magnitude at one frequency [Hz], scaled so a sine of amplitude A reads about A. */
double magnitudeAt (const float* data, int numSamples, double frequencyHz, double sampleRate);

/** Fundamental [Hz] by normalised autocorrelation within minHz..maxHz: the shortest lag whose
    correlation is within 10 % of the best, refined by parabolic interpolation; 0 when unvoiced. */
double estimateFundamentalHz (const float* data, int numSamples, double sampleRate,
                              double minHz = 50.0, double maxHz = 2000.0);

/** Spectral envelope in dB on an FFT grid: Hann-windowed power spectrum of the first
    power-of-two samples, averaged over +-smoothingHz/2 so single harmonics merge. */
struct Envelope
{
    std::vector<double> db;  ///< envelope level per bin [dB]
    double binHz = 0.0;      ///< bin spacing [Hz]

    /** Envelope level [dB] at a frequency, nearest bin. */
    double at (double frequencyHz) const;
};

/** Builds the smoothed spectral envelope (see Envelope). */
Envelope spectralEnvelope (const float* data, int numSamples, double sampleRate, double smoothingHz);

/** Frequencies [Hz] of the envelope's local maxima below maxHz (each the highest point within
    +-smoothingHz/2) that lie within rangeDb of the highest one, in rising order. */
std::vector<double> spectralEnvelopePeaksHz (const float* data, int numSamples, double sampleRate,
                                             double smoothingHz, double maxHz, double rangeDb = 30.0);
} // namespace SignalAnalysis
