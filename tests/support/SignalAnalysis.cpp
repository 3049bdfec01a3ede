/*
 * Measures the level, tone strength, pitch and spectral shape of a mono float signal, keeping no
 * state between calls. Levels in dB bottom out at -200 for silence. One window function weights
 * both the single-frequency probe and the FFT behind the envelope, and the peak finder builds that
 * envelope first and then searches it.
 */
#include "SignalAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace SignalAnalysis
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Weights run from 0 at both ends to about 1 in the centre; a lone sample gets 1, since n - 1
// would divide by zero.
double hann (int i, int n)
{
    return n > 1 ? 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1)) : 1.0;
}
} // namespace

double rms (const float* data, int numSamples)
{
    if (numSamples <= 0)
        return 0.0;

    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += static_cast<double> (data[i]) * data[i];

    return std::sqrt (sum / numSamples);
}

double peakDb (const float* data, int numSamples)
{
    double peak = 0.0;
    for (int i = 0; i < numSamples; ++i)
        peak = std::max (peak, std::abs (static_cast<double> (data[i])));

    return peak > 0.0 ? 20.0 * std::log10 (peak) : -200.0;
}

double magnitudeAt (const float* data, int numSamples, double frequencyHz, double sampleRate)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    const double w = 2.0 * pi * frequencyHz / sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        const double v = data[i] * hann (i, numSamples);
        re += v * std::cos (w * i);
        im -= v * std::sin (w * i);
        windowSum += hann (i, numSamples);
    }

    // A sine of amplitude A correlates to about A / 2 times the window's sum, so doubling and
    // dividing by that sum gives A back. Two samples both weigh 0, hence the guard.
    return windowSum > 0.0 ? 2.0 * std::sqrt (re * re + im * im) / windowSum : 0.0;
}

double estimateFundamentalHz (const float* data, int numSamples, double sampleRate, double minHz, double maxHz)
{
    const int minLag = std::max (1, static_cast<int> (std::floor (sampleRate / maxHz)));
    // At 48000 Hz, 50 to 2000 Hz means lags 24 to 960. The cap at half the signal keeps enough
    // overlapping pairs at the longest lags.
    const int maxLag = std::min (numSamples / 2, static_cast<int> (std::ceil (sampleRate / minHz)));

    if (maxLag <= minLag + 1)
        return 0.0;

    // One lag beyond each end of the range is computed too, because the peak test and the parabola
    // below read both neighbours.
    std::vector<double> corr (static_cast<size_t> (maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1 && lag < numSamples; ++lag)
    {
        if (lag < 1)
            continue;

        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 0; i + lag < numSamples; ++i)
        {
            xy += static_cast<double> (data[i]) * data[i + lag];
            xx += static_cast<double> (data[i]) * data[i];
            yy += static_cast<double> (data[i + lag]) * data[i + lag];
        }
        // Dividing by the energy of both stretches keeps long lags, which overlap less, comparable
        // with short ones.
        corr[static_cast<size_t> (lag)] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
    }

    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max (best, corr[static_cast<size_t> (lag)]);

    if (best < 0.3)
        return 0.0;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double c = corr[static_cast<size_t> (lag)];
        const double before = corr[static_cast<size_t> (lag - 1)];
        const double after = corr[static_cast<size_t> (lag + 1)];

        // Multiples of the period correlate about as well as the period itself, so taking the
        // overall best could land an octave or more too low.
        if (c >= 0.9 * best && c >= before && c >= after)
        {
            const double denominator = before - 2.0 * c + after;
            // For 0.8, 1.0, 0.9 around lag 100 the denominator is -0.3 and the shift 0.17, so
            // 48000 Hz gives about 479.2 Hz rather than 480.
            const double shift = denominator != 0.0 ? 0.5 * (before - after) / denominator : 0.0;
            return sampleRate / (lag + shift);
        }
    }

    return 0.0;
}

double Envelope::at (double frequencyHz) const
{
    if (db.empty() || binHz <= 0.0)
        return -200.0;

    // Frequencies off the grid read its first or last bin; the empty check above keeps the upper
    // limit from falling to -1.
    const auto bin = static_cast<size_t> (std::clamp (std::lround (frequencyHz / binHz), 0L,
                                                      static_cast<long> (db.size()) - 1));
    return db[bin];
}

Envelope spectralEnvelope (const float* data, int numSamples, double sampleRate, double smoothingHz)
{
    Envelope result;
    if (numSamples < 2)
        return result;

    int order = 0;
    // Finds the largest power of two that fits: 1000 samples give order 9 and size 512, and the
    // other 488 are not analysed.
    while ((2 << order) <= numSamples)
        ++order;

    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> buffer (static_cast<size_t> (2 * size), 0.0f);

    for (int i = 0; i < size; ++i)
        buffer[static_cast<size_t> (i)] = static_cast<float> (data[i] * hann (i, size));

    fft.performFrequencyOnlyForwardTransform (buffer.data());

    const int bins = size / 2 + 1;
    result.binHz = sampleRate / size;
    const int half = std::max (0, static_cast<int> (std::lround (0.5 * smoothingHz / result.binHz)));

    std::vector<double> power (static_cast<size_t> (bins));
    for (int b = 0; b < bins; ++b)
        power[static_cast<size_t> (b)] = static_cast<double> (buffer[static_cast<size_t> (b)]) * buffer[static_cast<size_t> (b)];

    result.db.resize (static_cast<size_t> (bins));
    for (int b = 0; b < bins; ++b)
    {
        double sum = 0.0;
        int count = 0;
        for (int j = std::max (0, b - half); j <= std::min (bins - 1, b + half); ++j, ++count)
            sum += power[static_cast<size_t> (j)];

        // Power is averaged before the log is taken. The window is cut short at the grid's ends,
        // so the divisor is the number of bins actually summed.
        const double mean = sum / std::max (1, count);
        result.db[static_cast<size_t> (b)] = mean > 0.0 ? 10.0 * std::log10 (mean) : -200.0;
    }

    return result;
}

std::vector<double> spectralEnvelopePeaksHz (const float* data, int numSamples, double sampleRate,
                                             double smoothingHz, double maxHz, double rangeDb)
{
    const auto envelope = spectralEnvelope (data, numSamples, sampleRate, smoothingHz);
    std::vector<double> peaks;
    if (envelope.db.empty())
        return peaks;

    const int bins = std::min (static_cast<int> (envelope.db.size()),
                               static_cast<int> (maxHz / envelope.binHz) + 1);
    const int half = std::max (1, static_cast<int> (std::lround (0.5 * smoothingHz / envelope.binHz)));

    double highest = -1.0e300;
    for (int b = 1; b < bins; ++b)
        highest = std::max (highest, envelope.db[static_cast<size_t> (b)]);

    for (int b = 1; b < bins - 1; ++b)
    {
        const double v = envelope.db[static_cast<size_t> (b)];
        if (v < highest - rangeDb)
            continue;

        bool isMax = true;
        // On a plateau the leftmost bin survives, because an equal value to the left disqualifies
        // a bin.
        for (int j = std::max (0, b - half); j <= std::min (bins - 1, b + half) && isMax; ++j)
            if (envelope.db[static_cast<size_t> (j)] > v || (j < b && envelope.db[static_cast<size_t> (j)] == v))
                isMax = false;

        if (isMax)
            peaks.push_back (b * envelope.binHz);
    }

    return peaks;
}
} // namespace SignalAnalysis
