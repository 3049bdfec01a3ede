#pragma once

#include <vector>

/** Measurements on rendered impulse responses, shared by the reverb tests. */
namespace ImpulseResponse
{
/** Schroeder backward integral of the energy, in dB relative to the total (first value 0 dB). */
std::vector<double> energyDecayCurve (const std::vector<float>& ir);

/** Same for the summed energy of two channels (equal lengths). */
std::vector<double> energyDecayCurve (const std::vector<float>& left, const std::vector<float>& right);

/** RT60 in seconds from an energy decay curve: least-squares line through the part between
    startDb and endDb (e.g. -5 and -35 dB), extrapolated to -60 dB. Returns a negative value
    when the curve never reaches endDb. */
double rt60FromDecay (const std::vector<double>& decayDb, double sampleRate,
                      double startDb = -5.0, double endDb = -35.0);

/** RT60 (s) of a stereo impulse response from the summed energy, fitted from -5 to -35 dB. */
double measureRT60 (const std::vector<float>& left, const std::vector<float>& right, double sampleRate);

/** Fourth-order Butterworth band-pass (cascaded second-order high- and low-passes) applied to
    a copy of x; pass lowHz <= 0 for a low-pass only, highHz <= 0 for a high-pass only. */
std::vector<float> bandFilter (const std::vector<float>& x, double sampleRate, double lowHz, double highHz);

/** Zero-lag normalised cross-correlation of a and b over [start, end). */
double normalisedCorrelation (const std::vector<float>& a, const std::vector<float>& b, int start, int end);

/** Abel and Huang's normalised echo density over the window [start, end): the share of samples
    outside one standard deviation divided by the Gaussian share erfc (1 / sqrt 2); about 1 for
    noise-like signals, near 0 for sparse echoes. */
double echoDensity (const std::vector<float>& x, int start, int end);

/** Index of the first sample whose magnitude exceeds threshold, or -1. */
int firstAbove (const std::vector<float>& x, float threshold);
} // namespace ImpulseResponse
