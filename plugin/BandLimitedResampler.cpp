#include "BandLimitedResampler.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>

namespace
{
constexpr int zeroCrossings = 16;
constexpr int tablePerUnit = 256;
constexpr int tableSize = zeroCrossings * tablePerUnit + 2;

/** Cut-off relative to the lower of the two Nyquist frequencies: the Kaiser
    window's transition band (about 0.13 of the sample rate for this length and
    about 70 dB of stop-band rejection) then ends near Nyquist, so images and
    aliases stay out of the pass band. */
constexpr double cutoff = 0.86;
constexpr double kaiserBeta = 7.0;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k)
    {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}

/** The kernel from 0 to zeroCrossings, in output samples (at the lower rate). */
const std::array<float, tableSize>& kernel()
{
    static const auto table = []
    {
        std::array<float, tableSize> t {};
        const double pi = 3.14159265358979323846;
        const double norm = besselI0 (kaiserBeta);
        for (int i = 0; i < tableSize; ++i)
        {
            const double x = double (i) / tablePerUnit;
            if (x >= zeroCrossings)
                continue;
            const double u = cutoff * x;
            const double sinc = u == 0.0 ? 1.0 : std::sin (pi * u) / (pi * u);
            const double r = x / zeroCrossings;
            t[(size_t) i] = float (cutoff * sinc * besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / norm);
        }
        return t;
    }();
    return table;
}

/** Input samples of history the widest kernel reaches back. */
constexpr int historyLength = int (zeroCrossings * BandLimitedResampler::maximumStep) + 2;
} // namespace

void BandLimitedResampler::prepare (int channelCount, int maximumPush)
{
    channels = std::max (1, channelCount);
    // History behind the next time, the lookahead ahead of it, input that produce()
    // was not asked to take yet, and the next push.
    capacity = 4 * historyLength + 2 * std::max (1, maximumPush) + 64;
    buffers.assign ((size_t) channels, std::vector<float> ((size_t) capacity, 0.0f));
    writePointers.assign ((size_t) channels, nullptr);
    weights.assign ((size_t) (2 * historyLength + 4), 0.0f);
    kernel();
    reset();
}

void BandLimitedResampler::reset()
{
    // Silence before the first sample, so the kernel always has history to read.
    for (auto& b : buffers)
        std::fill (b.begin(), b.begin() + historyLength, 0.0f);
    base = -historyLength;
    filled = historyLength;
    produced = 0;
    nextTime = 0.0;
}

void BandLimitedResampler::setStep (double inputSamplesPerOutput)
{
    if (! std::isfinite (inputSamplesPerOutput))
        return;
    const auto s = std::clamp (inputSamplesPerOutput, minimumStep, maximumStep);
    if (s == 1.0 && step != 1.0)
        nextTime = std::ceil (nextTime);
    step = s;
}

bool BandLimitedResampler::copying() const noexcept
{
    return step == 1.0 && nextTime == std::floor (nextTime);
}

int BandLimitedResampler::getLookahead() const noexcept
{
    return copying() ? 0 : (int) std::ceil (zeroCrossings * std::max (1.0, step)) + 1;
}

void BandLimitedResampler::makeRoom (int count)
{
    if (filled + count <= capacity)
        return;

    // Drop what the kernel can no longer reach.
    const auto keepFrom = std::max (base, (std::int64_t) std::floor (nextTime) - historyLength);
    const auto drop = (int) (keepFrom - base);
    for (auto& b : buffers)
        std::memmove (b.data(), b.data() + drop, (size_t) (filled - drop) * sizeof (float));
    base += drop;
    filled -= drop;
    assert (filled + count <= capacity);
}

void BandLimitedResampler::push (const float* const* input, int count)
{
    auto* const* target = beginWrite (count);
    for (int c = 0; c < channels; ++c)
        std::memcpy (target[c], input[c], (size_t) count * sizeof (float));
    commit (count);
}

float* const* BandLimitedResampler::beginWrite (int count)
{
    makeRoom (std::min (count, capacity));
    for (int c = 0; c < channels; ++c)
        writePointers[(size_t) c] = buffers[(size_t) c].data() + filled;
    return writePointers.data();
}

void BandLimitedResampler::commit (int count)
{
    filled = std::min (capacity, filled + std::max (0, count));
}

int BandLimitedResampler::produce (float* const* output, int maximumCount)
{
    const auto end = base + (std::int64_t) filled;

    if (copying())
    {
        const auto first = (std::int64_t) nextTime;
        const auto n = (int) std::clamp<std::int64_t> (end - first, 0, maximumCount);
        for (int c = 0; c < channels; ++c)
            std::memcpy (output[c], buffers[(size_t) c].data() + (first - base), (size_t) n * sizeof (float));
        nextTime += n;
        produced += n;
        return n;
    }

    const auto& table = kernel();
    const double scale = std::max (1.0, step);
    const double reach = zeroCrossings * scale;
    const double unitsPerSample = tablePerUnit / scale;
    int n = 0;

    while (n < maximumCount)
    {
        const double t = nextTime;
        const auto first = (std::int64_t) std::ceil (t - reach);
        const auto last = (std::int64_t) std::floor (t + reach);
        if (last >= end)
            break;

        // Weights for input samples first..last, normalised to unit gain at DC.
        const int taps = (int) (last - first + 1);
        float sum = 0.0f;
        for (int j = 0; j < taps; ++j)
        {
            const double position = std::abs (double (first + j) - t) * unitsPerSample;
            const auto index = (int) position;
            const auto frac = float (position - index);
            const float w = index + 1 < tableSize ? table[(size_t) index] + frac * (table[(size_t) index + 1] - table[(size_t) index]) : 0.0f;
            weights[(size_t) j] = w;
            sum += w;
        }
        const float gain = sum != 0.0f ? 1.0f / sum : 0.0f;

        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffers[(size_t) c].data() + (first - base);
            float acc = 0.0f;
            for (int j = 0; j < taps; ++j)
                acc += weights[(size_t) j] * x[j];
            output[c][n] = acc * gain;
        }

        ++n;
        nextTime += step;
    }

    produced += n;
    return n;
}
