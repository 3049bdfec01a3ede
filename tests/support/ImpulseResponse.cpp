/*
 * Turns impulse responses into figures: squared samples are summed from the end into a decay curve
 * in dB, and a line fitted to part of that curve gives the reverberation time. The other functions
 * stand alone and filter a signal into a band, compare two channels or describe how dense the
 * echoes are. They keep no state between calls, and sums run in double although the samples are
 * float.
 */
#include "ImpulseResponse.h"

#include <cmath>

namespace ImpulseResponse
{

namespace
{
std::vector<double> backwardIntegral (const std::vector<double>& energy)
{
    // -300 dB stands for silence. An empty or all-zero input returns this fill unchanged, which
    // also avoids dividing by a zero total.
    std::vector<double> decay (energy.size(), -300.0);
    double total = 0.0;
    for (double e : energy)
        total += e;
    if (total <= 0.0)
        return decay;
    double remaining = 0.0;
    // Summing from the end gives each index the energy still to come in a single pass. Energies
    // {3, 1} give 0 dB at index 0 and 10 log10 (1/4), about -6 dB, at index 1.
    for (size_t i = energy.size(); i-- > 0;)
    {
        remaining += energy[i];
        decay[i] = remaining > 0.0 ? 10.0 * std::log10 (remaining / total) : -300.0;
    }
    return decay;
}

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

    double process (double x)
    {
        // The order matters: y needs the old s1, and s1 needs the old s2, so s2 is updated last.
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

Biquad makeButterworth (double hz, double sampleRate, bool highPass)
{
    const double pi = 3.141592653589793;
    const double w0 = 2.0 * pi * hz / sampleRate;
    // The sqrt (0.5) is the Q of a second-order Butterworth section. All coefficients are divided
    // by a0 below, which lets process() leave it out.
    const double alpha = std::sin (w0) / (2.0 * std::sqrt (0.5));
    const double c = std::cos (w0);
    const double a0 = 1.0 + alpha;
    Biquad q;
    if (highPass)
    {
        q.b0 = (1.0 + c) / 2.0 / a0;
        q.b1 = -(1.0 + c) / a0;
        q.b2 = q.b0;
    }
    else
    {
        q.b0 = (1.0 - c) / 2.0 / a0;
        q.b1 = (1.0 - c) / a0;
        q.b2 = q.b0;
    }
    q.a1 = -2.0 * c / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}
} // namespace

std::vector<double> energyDecayCurve (const std::vector<float>& ir)
{
    std::vector<double> energy (ir.size());
    for (size_t i = 0; i < ir.size(); ++i)
        energy[i] = (double) ir[i] * (double) ir[i];
    return backwardIntegral (energy);
}

std::vector<double> energyDecayCurve (const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<double> energy (left.size());
    for (size_t i = 0; i < left.size(); ++i)
        energy[i] = (double) left[i] * (double) left[i] + (double) right[i] * (double) right[i];
    return backwardIntegral (energy);
}

double rt60FromDecay (const std::vector<double>& decayDb, double sampleRate, double startDb, double endDb)
{
    size_t first = decayDb.size(), last = decayDb.size();
    for (size_t i = 0; i < decayDb.size(); ++i)
    {
        // Only the first crossing of startDb is kept, while the search stops at the first crossing
        // of endDb.
        if (first == decayDb.size() && decayDb[i] <= startDb)
            first = i;
        if (decayDb[i] <= endDb)
        {
            last = i;
            break;
        }
    }
    // A line needs two different points. A silent curve, at -300 dB from index 0, has first equal
    // to last and is rejected here, as is a curve that drops past both limits in one sample.
    if (first >= last || last == decayDb.size())
        return -1.0;

    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double count = (double) (last - first + 1);
    for (size_t i = first; i <= last; ++i)
    {
        const double t = (double) i / sampleRate;
        sx += t;
        sy += decayDb[i];
        sxx += t * t;
        sxy += t * decayDb[i];
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);   // dB per second
    // A slope of -30 dB per second gives 2 s. A level or rising line has no decay time and returns
    // -1.
    return slope < 0.0 ? -60.0 / slope : -1.0;
}

double measureRT60 (const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
{
    return rt60FromDecay (energyDecayCurve (left, right), sampleRate);
}

std::vector<float> bandFilter (const std::vector<float>& x, double sampleRate, double lowHz, double highHz)
{
    std::vector<Biquad> stages;
    if (lowHz > 0.0)
    {
        stages.push_back (makeButterworth (lowHz, sampleRate, true));
        stages.push_back (makeButterworth (lowHz, sampleRate, true));
    }
    if (highHz > 0.0)
    {
        stages.push_back (makeButterworth (highHz, sampleRate, false));
        stages.push_back (makeButterworth (highHz, sampleRate, false));
    }
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = x[i];
        // The stages are taken by reference because each carries its filter state from one sample
        // to the next.
        for (auto& s : stages)
            v = s.process (v);
        y[i] = (float) v;
    }
    return y;
}

double normalisedCorrelation (const std::vector<float>& a, const std::vector<float>& b, int start, int end)
{
    double ab = 0, aa = 0, bb = 0;
    for (int i = start; i < end; ++i)
    {
        ab += (double) a[(size_t) i] * (double) b[(size_t) i];
        aa += (double) a[(size_t) i] * (double) a[(size_t) i];
        bb += (double) b[(size_t) i] * (double) b[(size_t) i];
    }
    // The result lies between -1 and 1, and a silent channel gives 0 instead of a division by
    // zero.
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}

double echoDensity (const std::vector<float>& x, int start, int end)
{
    double sumSquares = 0.0;
    for (int i = start; i < end; ++i)
        sumSquares += (double) x[(size_t) i] * (double) x[(size_t) i];
    const double count = (double) (end - start);
    // The mean is not subtracted, so this is the deviation around zero, and a constant offset in x
    // would raise it.
    const double sigma = std::sqrt (sumSquares / count);
    if (sigma <= 0.0)
        return 0.0;
    int outside = 0;
    for (int i = start; i < end; ++i)
        if (std::abs ((double) x[(size_t) i]) > sigma)
            ++outside;
    // erfc (1 / sqrt 2) is about 0.317, so 32 samples outside among 100 give about 1.01.
    return ((double) outside / count) / std::erfc (1.0 / std::sqrt (2.0));
}

int firstAbove (const std::vector<float>& x, float threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (int) i;
    return -1;
}

} // namespace ImpulseResponse
