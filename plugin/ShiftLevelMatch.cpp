#include "ShiftLevelMatch.h"

#include <algorithm>
#include <cmath>

namespace
{
// The gain's target is the ratio of the two powers summed over a window of
// windowSeconds: long enough to hold several periods of any note, and, unlike a
// smoothing filter, free of what it held a window ago, so that the target is right
// a window after the shifter's loss changes. Steadiness and decay are judged
// between fast and slow one-pole measurements of the input, the limit between the
// fast input and a quicker measurement of the output; the gain rises, falls and
// goes back to 1 with the last three time constants [s].
constexpr double windowSeconds = 0.04;
constexpr double fastSeconds = 0.02, slowSeconds = 0.1, peakSeconds = 0.002;
constexpr double riseSeconds = 0.06, fallSeconds = 0.02, relaxSeconds = 0.1;

/** How long the input must have been steady before the gain moves [s]: the fast
    measurement passes through the slow one's 3 dB band on its way up at an onset,
    and that moment must not count. */
constexpr double settleSeconds = 0.03;

/** How far above the input's short-term power the output's may go (3 dB). */
constexpr float limitRatio = 2.0f;

float onePole (double sampleRate, double seconds)
{
    return (float) (1.0 - std::exp (-1.0 / (std::max (sampleRate, 1.0) * seconds)));
}

/** Mean square over the channels of sample i; 0 for a non-finite sample, which would
    otherwise stay in the measurements for good. */
float power (const float* const* channelData, int channels, int i) noexcept
{
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        sum += channelData[c][i] * channelData[c][i];
    const auto p = sum / (float) std::max (channels, 1);
    return std::isfinite (p) ? p : 0.0f;
}
} // namespace

void ShiftLevelMatch::prepare (double sampleRate, int delaySamples, int maximumCount)
{
    delay = std::max (delaySamples, 0);
    window = std::max (1, (int) std::lround (std::max (sampleRate, 1.0) * windowSeconds));
    settleSamples = (int) std::lround (std::max (sampleRate, 1.0) * settleSeconds);
    inputPowers.assign ((size_t) (delay + std::max (maximumCount, 1) + window), 0.0f);
    outputPowers.assign ((size_t) window, 0.0f);
    k = { onePole (sampleRate, fastSeconds), onePole (sampleRate, slowSeconds), onePole (sampleRate, peakSeconds),
          onePole (sampleRate, riseSeconds), onePole (sampleRate, fallSeconds), onePole (sampleRate, relaxSeconds) };
    reset();
}

void ShiftLevelMatch::reset() noexcept
{
    std::fill (inputPowers.begin(), inputPowers.end(), 0.0f);
    std::fill (outputPowers.begin(), outputPowers.end(), 0.0f);
    writeIndex = outputIndex = 0;
    inFast = inSlow = outPeak = 0.0f;
    inSum = outSum = 0.0;
    steadySamples = 0;
    gain = 1.0f;
}

void ShiftLevelMatch::takeInput (const float* const* channelData, int channels, int start, int count) noexcept
{
    const auto size = (int) inputPowers.size();
    for (int i = start; i < start + count && size > 0; ++i)
    {
        inputPowers[(size_t) writeIndex] = power (channelData, channels, i);
        writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
    }
}

void ShiftLevelMatch::applyToOutput (float* const* channelData, int channels, int start, int count) noexcept
{
    const auto size = (int) inputPowers.size();
    if (size == 0)
        return;

    // The input that belongs to the first of these output samples went in
    // delay + count samples before the next write; the one leaving the window,
    // a window before that.
    int readIndex = (writeIndex - count - delay) % size;
    if (readIndex < 0)
        readIndex += size;
    int leavingIndex = (readIndex - window) % size;
    if (leavingIndex < 0)
        leavingIndex += size;
    constexpr float lowest = 1.0f / maximumGain;
    const double floorSum = (double) powerFloor * window;

    for (int i = start; i < start + count; ++i)
    {
        const auto in = inputPowers[(size_t) readIndex];
        inSum = std::max (0.0, inSum + in - inputPowers[(size_t) leavingIndex]);
        readIndex = readIndex + 1 == size ? 0 : readIndex + 1;
        leavingIndex = leavingIndex + 1 == size ? 0 : leavingIndex + 1;
        inFast += k.fast * (in - inFast);
        inSlow += k.slow * (in - inSlow);

        const auto out = power (channelData, channels, i);
        outSum = std::max (0.0, outSum + out - outputPowers[(size_t) outputIndex]);
        outputPowers[(size_t) outputIndex] = out;
        outputIndex = outputIndex + 1 == window ? 0 : outputIndex + 1;
        outPeak += k.peak * (out - outPeak);

        const auto fast = inFast + powerFloor, slow = inSlow + powerFloor;
        steadySamples = fast < 2.0f * slow && slow < 2.0f * fast ? std::min (steadySamples + 1, settleSamples) : 0;
        if (steadySamples == settleSamples)
        {
            const auto target = std::clamp ((float) std::sqrt ((inSum + floorSum) / (outSum + floorSum)), lowest, maximumGain);
            gain += (target < gain ? k.fall : k.rise) * (target - gain);
        }
        else if (fast < 0.25f * slow)
        {
            // The sound is dying away: whatever comes next starts near unity.
            gain += k.relax * (1.0f - gain);
        }
        gain = std::max (lowest, std::min (gain, std::sqrt ((limitRatio * inFast + powerFloor) / (outPeak + powerFloor))));

        for (int c = 0; c < channels; ++c)
            channelData[c][i] *= gain;
    }
}
