/*
 * Renders a fixed pattern of early reflections as two sums of delayed, weighted copies of the
 * input. placeTaps() turns the time tables, size factor and sample rate into whole-sample delays;
 * processreplace() writes a block of both inputs into two rings, sums the taps behind the
 * pre-delay, then applies width, wet and dry levels. There is no feedback, so the output ends once
 * the last tap has passed. Ring size, tap delays and pre-delay depend on the sample rate, so
 * setSampleRate() recomputes them together.
 */
#include "earlyref_f.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace fv3
{

namespace
{
constexpr int tapCount = 18;
// The upper limits also fix the ring size in setSampleRate(), so a wider setter range costs
// memory.
constexpr float maxSizeFactor = 2.0f;
constexpr float minSizeFactor = 0.01f;
constexpr float maxPreDelayMs = 1000.0f;
constexpr int blockLength = 256;   // samples written ahead before the taps are summed

// Left: Moorer's published early-reflection pattern (times in s, gains) without the direct
// sound. Right: the same density, shifted and re-weighted so the two sides differ.
constexpr float leftTimes[tapCount] = { 0.0043f, 0.0215f, 0.0225f, 0.0268f, 0.0270f, 0.0298f,
                                        0.0458f, 0.0485f, 0.0572f, 0.0587f, 0.0595f, 0.0612f,
                                        0.0707f, 0.0708f, 0.0726f, 0.0741f, 0.0753f, 0.0797f };
constexpr float leftGains[tapCount] = { 0.841f, 0.504f, -0.491f, 0.379f, -0.380f, 0.346f,
                                        -0.289f, 0.272f, 0.192f, -0.193f, 0.217f, -0.181f,
                                        0.180f, -0.181f, 0.176f, -0.142f, 0.167f, -0.134f };
// Times ascend in both tables; setSampleRate() takes the last entry as the longest, so a changed
// table must keep that order.
constexpr float rightTimes[tapCount] = { 0.0051f, 0.0187f, 0.0241f, 0.0253f, 0.0311f, 0.0329f,
                                         0.0417f, 0.0502f, 0.0541f, 0.0566f, 0.0633f, 0.0650f,
                                         0.0681f, 0.0697f, 0.0749f, 0.0772f, 0.0788f, 0.0831f };
constexpr float rightGains[tapCount] = { 0.822f, -0.521f, 0.473f, -0.398f, 0.362f, 0.331f,
                                         -0.301f, 0.259f, -0.203f, 0.211f, -0.188f, 0.172f,
                                         0.183f, -0.169f, -0.158f, 0.151f, -0.147f, 0.128f };
// Taps that read the opposite input, so a one-sided source reaches both outputs.
constexpr bool crossTap[tapCount] = { false, false, false, true, false, false, false, true, false,
                                      false, false, true, false, false, false, true, false, false };

// Returns the factor that makes the squared gains sum to 1, so both sides carry equal tap energy
// although their tables differ.
float normalisation (const float* gains)
{
    float energy = 0.0f;
    for (int i = 0; i < tapCount; ++i)
        energy += gains[i] * gains[i];
    return 1.0f / std::sqrt (energy);
}

} // namespace

earlyref_f::earlyref_f()
{
    // placeTaps(), reached through setSampleRate(), writes into these entries, so they must exist
    // first.
    tapsL.resize ((size_t) tapCount);
    tapsR.resize ((size_t) tapCount);
    setSampleRate (48000.0f);
}

earlyref_f::~earlyref_f() = default;

void earlyref_f::setSampleRate (float fs)
{
    sampleRate = juce::jlimit (8000.0f, 384000.0f, finiteOr (fs, 48000.0f));
    const float longest = std::max (leftTimes[tapCount - 1], rightTimes[tapCount - 1]);
    const int maxDelay = (int) std::ceil ((maxPreDelayMs * 0.001f + longest * maxSizeFactor) * sampleRate) + 2;
    int size = 2;
    // A block is written before the taps read, so the ring must hold the longest delay plus a
    // block, or new samples would overwrite old ones still needed. At 48 kHz, 1.1662 s gives
    // maxDelay 55980; with 257 more that is 56237, so size becomes 65536.
    while (size < maxDelay + blockLength + 1)
        size <<= 1;
    bufferL.assign ((size_t) size, 0.0f);
    bufferR.assign ((size_t) size, 0.0f);
    mask = size - 1;
    writePos = 0;
    preDelaySamples = (int) std::lround (preDelayMs * 0.001f * sampleRate);
    placeTaps();
}

void earlyref_f::mute() noexcept
{
    std::fill (bufferL.begin(), bufferL.end(), 0.0f);
    std::fill (bufferR.begin(), bufferR.end(), 0.0f);
    writePos = 0;
}

void earlyref_f::placeTaps() noexcept
{
    const float normL = normalisation (leftGains);
    const float normR = normalisation (rightGains);
    for (int i = 0; i < tapCount; ++i)
    {
        auto& l = tapsL[(size_t) i];
        // At size 1 and 48 kHz the first left tap is 0.0043 * 48000 = 206.4, rounded to 206
        // samples. At size 0.01 and 8 kHz it would round to 0, hence the floor of 1.
        l.delay = std::max (1, (int) std::lround (leftTimes[i] * sizeFactor * sampleRate));
        l.gain = leftGains[i] * normL;
        l.source = crossTap[i] ? 1 : 0;

        auto& r = tapsR[(size_t) i];
        r.delay = std::max (1, (int) std::lround (rightTimes[i] * sizeFactor * sampleRate));
        r.gain = rightGains[i] * normR;
        r.source = crossTap[i] ? 0 : 1;
    }
}

void earlyref_f::setRSFactor (float factor) noexcept
{
    // finiteOr() comes before the clamp because a NaN fails both comparisons in jlimit() and would
    // pass through.
    factor = juce::jlimit (minSizeFactor, maxSizeFactor, finiteOr (factor, sizeFactor));
    if (factor == sizeFactor)
        return;
    sizeFactor = factor;
    placeTaps();
}

void earlyref_f::setPreDelay (float ms) noexcept
{
    preDelayMs = juce::jlimit (0.0f, maxPreDelayMs, finiteOr (ms, preDelayMs));
    preDelaySamples = (int) std::lround (preDelayMs * 0.001f * sampleRate);
}

void earlyref_f::setwidth (float newWidth) noexcept
{
    width = juce::jlimit (0.0f, 1.0f, finiteOr (newWidth, width));
    // The two weights sum to 1: width 0.5 gives 0.75 and 0.25, width 0 gives 0.5 twice.
    widthDirect = 0.5f * (1.0f + width);
    widthCross = 0.5f * (1.0f - width);
}


int earlyref_f::getTapCount() noexcept { return tapCount; }

float earlyref_f::getTapTimeMs (int ch, int i) const noexcept
{
    if (i < 0 || i >= tapCount)
        return 0.0f;
    const auto& taps = ch == 0 ? tapsL : tapsR;
    // Reports the rounded delay: 206 samples at 48 kHz read about 4.29 ms, not the table's 4.3.
    return 1000.0f * (float) taps[(size_t) i].delay / sampleRate;
}

float earlyref_f::getTapGain (int ch, int i) const noexcept
{
    if (i < 0 || i >= tapCount)
        return 0.0f;
    const auto& taps = ch == 0 ? tapsL : tapsR;
    return taps[(size_t) i].gain;
}

void earlyref_f::processreplace (const float* inL, const float* inR, float* outL, float* outR, long n) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    const float* sources[2] = { bufferL.data(), bufferR.data() };
    float* writeL = bufferL.data();
    float* writeR = bufferR.data();
    const int size = mask + 1;

    // Adds gain x the k samples starting at ring index start to acc, wrapping at the end.
    auto accumulate = [size] (float* acc, const float* src, int start, int k, float gain)
    {
        // One wrap is enough because k is far below the ring size. With size 65536, start 65500
        // and k 256, 36 samples come from the end and 220 from index 0.
        const int first = std::min (k, size - start);
        juce::FloatVectorOperations::addWithMultiply (acc, src + start, gain, first);
        if (first < k)
            juce::FloatVectorOperations::addWithMultiply (acc + first, src, gain, k - first);
    };

    for (long offset = 0; offset < n; offset += blockLength)
    {
        const int k = (int) std::min ((long) blockLength, n - offset);
        float dryL[blockLength], dryR[blockLength];
        for (int i = 0; i < k; ++i)
        {
            // The block's inputs are copied before its outputs are written, which is what lets the
            // buffers alias.
            const float xl = inL[offset + i], xr = inR[offset + i];
            dryL[i] = finiteOr (xl, 0.0f);
            dryR[i] = finiteOr (xr, 0.0f);
            writeL[(writePos + i) & mask] = dryL[i];
            writeR[(writePos + i) & mask] = dryR[i];
        }

        // Block-wise tap sums: each tap reads a contiguous run of the ring.
        float yl[blockLength] = {}, yr[blockLength] = {};
        // Can be negative; the mask below wraps it. With writePos 0, no pre-delay and a delay of
        // 206, the run starts at 65330 in a ring of 65536.
        const int base = writePos - preDelaySamples;
        for (int t = 0; t < tapCount; ++t)
        {
            const auto& l = tapsL[(size_t) t];
            accumulate (yl, sources[l.source], (base - l.delay) & mask, k, l.gain);
            const auto& r = tapsR[(size_t) t];
            accumulate (yr, sources[r.source], (base - r.delay) & mask, k, r.gain);
        }
        writePos = (writePos + k) & mask;

        for (int i = 0; i < k; ++i)
        {
            const float ol = wetGain * (widthDirect * yl[i] + widthCross * yr[i]) + dryGain * dryL[i];
            const float orr = wetGain * (widthDirect * yr[i] + widthCross * yl[i]) + dryGain * dryR[i];
            outL[offset + i] = ol;
            outR[offset + i] = orr;
        }
    }
}

} // namespace fv3
