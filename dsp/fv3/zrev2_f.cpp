/*
 * Stereo reverb tail made by eight modulated delay lines that feed each other through an
 * orthogonal matrix, with per-line filters setting the decay in three bands. Input passes a
 * pre-delay and four all-pass diffusers per side, then enters the loop, where each line is read,
 * diffused, absorbed, mixed with the others and written back. Setters store a clamped value and
 * recompute the coefficients that processreplace reads. Lengths come first in that chain, since
 * decay gains and modulation depths are derived from them. Memory is sized in setSampleRate for
 * the largest factor, pre-delay and wander, so later changes fit the existing buffers.
 */
#include "zrev2_f.h"

#include "ShelvingFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace fv3
{

namespace
{
// Used both to clamp setRSFactor and to size the buffers in setSampleRate, so the two stay
// consistent.
constexpr float maxSizeFactor = 2.0f;
constexpr float minSizeFactor = 0.01f;
constexpr float maxPreDelayMs = 1000.0f;
constexpr float maxWanderMs = 10.0f;

// Line lengths and in-line all-pass lengths in ms at size 1: incommensurate values spread
// over 41..92 ms (mean about 65 ms), the all-passes interleaved so line totals stay spread.
constexpr float lineMs[8] = { 41.3f, 47.9f, 53.1f, 59.7f, 67.3f, 73.9f, 83.1f, 91.7f };
constexpr float lineAllPassMs[8] = { 8.9f, 12.1f, 5.3f, 9.7f, 4.1f, 11.3f, 6.7f, 7.3f };
constexpr float inputDiffuserMsL[4] = { 2.3f, 3.7f, 5.9f, 8.3f };
// Lengths differ from the left side's, so equal left and right inputs still enter the loop as
// different signals.
constexpr float inputDiffuserMsR[4] = { 2.7f, 4.1f, 6.3f, 7.9f };
// Slow LFO bank, one rate per line (Hz), so the lines never move in step.
constexpr float lfoHz[8] = { 0.071f, 0.083f, 0.097f, 0.113f, 0.131f, 0.149f, 0.167f, 0.181f };
// Injection: even lines take the left input, odd lines the right, with these signs.
constexpr float injectSign[8] = { 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f };
// Outputs: two orthogonal Hadamard rows.
constexpr float outSignL[8] = { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f };
constexpr float outSignR[8] = { 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f };
constexpr float outputGain = 0.3f;

// Length in whole samples, never below 2. At 48 kHz and size 1, 41.3 ms gives 1982.4, rounded to
// 1982; at size 0.01, 2.3 ms gives 1.1 and is raised to 2.
int samplesFor (float ms, float factor, float fs) { return std::max (2, (int) std::lround (ms * 0.001f * factor * fs)); }
// Gain that a pass through this many samples needs for a 60 dB fall (a factor of 0.001) over rt60
// seconds. For 2409 samples at 48 kHz and 2 s the exponent is -3 * 2409 / 96000 = -0.0753, giving
// about 0.841.
float decayGain (float samples, float fs, float rt60) { return (float) std::pow (10.0, -3.0 * (double) samples / ((double) fs * (double) rt60)); }

// Spin phase offsets: line i follows sin (theta + i pi / 4).
constexpr float spinCosTable[8] = { 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f };
constexpr float spinSinTable[8] = { 0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f };
float spinCos (int i) { return spinCosTable[i & 7]; }
float spinSin (int i) { return spinSinTable[i & 7]; }
} // namespace

zrev2_f::zrev2_f()
{
    setSampleRate (48000.0f);
}

zrev2_f::~zrev2_f() = default;

// Order matters here: setPreDelay clamps to the capacity just allocated, updateLengths derives
// gains and modulation depths from the new rate, and mute comes last because it places the read
// positions from those lengths and depths.
void zrev2_f::setSampleRate (float fs)
{
    sampleRate = juce::jlimit (8000.0f, 384000.0f, finiteOr (fs, 48000.0f));

    const int preMax = (int) std::ceil (maxPreDelayMs * 0.001f * sampleRate) + 2;
    preDelayL.allocate (preMax);
    preDelayR.allocate (preMax);
    for (int i = 0; i < numInputDiffusers; ++i)
    {
        inputDiffusersL[(size_t) i].allocate ((int) std::ceil (inputDiffuserMsL[i] * 0.001f * maxSizeFactor * sampleRate) + 4);
        inputDiffusersR[(size_t) i].allocate ((int) std::ceil (inputDiffuserMsR[i] * 0.001f * maxSizeFactor * sampleRate) + 4);
    }
    // Spin and LFO can each move a tap by the full wander, so room is kept for twice the maximum:
    // 20 ms, or 960 samples at 48 kHz.
    const float wanderMax = 2.0f * maxWanderMs * 0.001f * sampleRate;
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.delay.allocate ((int) std::ceil (lineMs[i] * 0.001f * maxSizeFactor * sampleRate + wanderMax) + 4);
        line.allPass.allocate ((int) std::ceil (lineAllPassMs[i] * 0.001f * maxSizeFactor * sampleRate) + 4);
        // Cached as float so the per-sample clamp in processreplace can run over all lines without
        // calling into each delay line.
        maxReadDelay[(size_t) i] = (float) line.delay.getMaxDelay();
    }

    setPreDelay (preDelayMs);
    updateLengths();
    updateMix();
    mute();
}

void zrev2_f::mute() noexcept
{
    preDelayL.clear();
    preDelayR.clear();
    for (auto& ap : inputDiffusersL) ap.clear();
    for (auto& ap : inputDiffusersR) ap.clear();
    for (auto& line : lines)
    {
        line.delay.clear();
        line.allPass.clear();
    }
    lowState.fill (0.0f);
    highState.fill (0.0f);
    // Modulators restart from fixed phases, so the motion after a mute is repeatable.
    startModulation();
}

// Puts each tap directly on its target with zero step, so nothing glides in from an old position.
// The zero countdown makes the next processed sample start a fresh control period. Line lengths
// and depths must already be set.
void zrev2_f::startModulation() noexcept
{
    spinOscillator.setPhase (0.0f);
    for (int i = 0; i < numLines; ++i)
    {
        // The factor is pi / 4, spreading the eight starting phases evenly over one cycle.
        lines[(size_t) i].lfo.setPhase (0.7853981633974483f * (float) i);
        readPosition[(size_t) i] = targetPosition (i);
        readStep[(size_t) i] = 0.0f;
    }
    modulationCountdown = 0;
}

float zrev2_f::targetPosition (int i) const noexcept
{
    const float spin = spinOscillator.getSin() * spinCos (i) + spinOscillator.getCos() * spinSin (i);
    const auto& line = lines[(size_t) i];
    return line.length + spinDepth * spin + lfoDepth * line.lfo.getSin();
}

void zrev2_f::updateLengths() noexcept
{
    for (int i = 0; i < numInputDiffusers; ++i)
    {
        inputDiffusersL[(size_t) i].setDelay (samplesFor (inputDiffuserMsL[i], sizeFactor, sampleRate));
        inputDiffusersR[(size_t) i].setDelay (samplesFor (inputDiffuserMsR[i], sizeFactor, sampleRate));
    }
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.length = (float) samplesFor (lineMs[i], sizeFactor, sampleRate);
        line.allPass.setDelay (samplesFor (lineAllPassMs[i], sizeFactor, sampleRate));
    }
    // Both updates read the lengths set above, so they have to follow the loops.
    updateGains();
    updateModulation();
}

// Gives each line three gains, one per band, so that lines of different length decay at the same
// rate. The mid gain is applied directly and the other two become shelf gains relative to it. It
// needs current line lengths and all-pass delays, and leaves the filter states untouched, so the
// tail continues through a change.
void zrev2_f::updateGains() noexcept
{
    for (auto& ap : inputDiffusersL) ap.setCoefficient (inputDiffusion);
    for (auto& ap : inputDiffusersR) ap.setCoefficient (inputDiffusion);

    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.allPass.setCoefficient (lineDiffusion);
        const float total = line.length + (float) line.allPass.getDelay();
        // Even at the extremes, 198 ms of loop and an rt60 of 0.05 s, this stays near 1e-12 rather
        // than zero, so the ratios below remain finite.
        float mid = decayGain (total, sampleRate, rt60);
        const float low = decayGain (total, sampleRate, rt60 * factorLow);
        const float high = decayGain (total, sampleRate, rt60 * factorHigh);
        const float lowRatio = low / mid, highRatio = high / mid;
        // The cascade's magnitude never exceeds mid * max (1, lowRatio) * max (1, highRatio);
        // keep that below 1 even when crossovers overlap and both bands decay slower.
        const float bound = mid * std::max (1.0f, lowRatio) * std::max (1.0f, highRatio);
        // Example: 2409 samples at 48 kHz, rt60 30 s and both factors 4 give mid 0.9885 and ratios
        // of 1.0087, so the bound is 1.0058 and mid drops to about 0.9827. The ratios are kept;
        // all three bands of that line shorten together.
        if (bound > 0.9999f)
            mid *= 0.9999f / bound;
        gains[(size_t) i] = mid;

        ShelvingFilter shelf;
        shelf.setLowShelf (xoverLowHz, lowRatio, sampleRate);
        lowB0[(size_t) i] = shelf.getB0();
        lowB1[(size_t) i] = shelf.getB1();
        lowA1[(size_t) i] = shelf.getA1();
        shelf.setHighShelf (xoverHighHz, highRatio, sampleRate);
        highB0[(size_t) i] = shelf.getB0();
        highB1[(size_t) i] = shelf.getB1();
        highA1[(size_t) i] = shelf.getA1();
    }
}

// The two weights add up to 1, so the sum of left and right is the same at any width. Width 1
// gives 1 and 0; width 0 gives 0.5 and 0.5, the same signal on both sides.
void zrev2_f::updateMix() noexcept
{
    mixDirect = 0.5f * (1.0f + width);
    mixCross = 0.5f * (1.0f - width);
}

void zrev2_f::updateModulation() noexcept
{
    // The oscillators step once per modulation interval rather than once per sample, so their
    // frequencies are set against this lower rate.
    const float controlRate = sampleRate / (float) modulationInterval;
    spinOscillator.setFrequency (spinHz, controlRate);
    float shortest = lines[0].length;
    for (auto& line : lines)
        shortest = std::min (shortest, line.length);
    // Excursions of up to 2 x wander must leave every line at least 2 samples long.
    const float wanderSamples = std::min (wanderMs * 0.001f * sampleRate, 0.5f * (shortest - 2.0f));
    // At 48 kHz and size 0.01 the shortest line is 20 samples, which caps the wander at 9. With
    // both factors at 1 the tap then reaches down to 20 - 18 = 2.
    spinDepth = std::max (0.0f, wanderSamples * spinFactor);
    lfoDepth = std::max (0.0f, wanderSamples * lfoFactor);
    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].lfo.setFrequency (lfoHz[i], controlRate);
}

// Lines are not cleared on a change. The taps travel to their new lengths over one control period,
// beginning at the next recalculation in processreplace.
void zrev2_f::setRSFactor (float factor) noexcept
{
    factor = juce::jlimit (minSizeFactor, maxSizeFactor, finiteOr (factor, sizeFactor));
    if (factor == sizeFactor)
        return;
    sizeFactor = factor;
    updateLengths();
}

void zrev2_f::setPreDelay (float ms) noexcept
{
    preDelayMs = juce::jlimit (0.0f, maxPreDelayMs, finiteOr (ms, preDelayMs));
    // The ms value is kept as asked while the sample count follows the rate, which is why
    // setSampleRate calls this again with the stored value.
    preDelaySamples = std::min (preDelayL.getMaxDelay(), (int) std::lround (preDelayMs * 0.001f * sampleRate));
}

void zrev2_f::setrt60 (float seconds) noexcept
{
    rt60 = juce::jlimit (0.05f, 30.0f, finiteOr (seconds, rt60));
    updateGains();
}

void zrev2_f::setidiffusion1 (float value) noexcept
{
    inputDiffusion = juce::jlimit (0.0f, 0.95f, finiteOr (value, inputDiffusion));
    updateGains();
}

void zrev2_f::setapfeedback (float value) noexcept
{
    lineDiffusion = juce::jlimit (0.0f, 0.95f, finiteOr (value, lineDiffusion));
    updateGains();
}

void zrev2_f::setxover_low (float hz) noexcept
{
    xoverLowHz = juce::jlimit (10.0f, 0.45f * sampleRate, finiteOr (hz, xoverLowHz));
    updateGains();
}

void zrev2_f::setxover_high (float hz) noexcept
{
    xoverHighHz = juce::jlimit (10.0f, 0.45f * sampleRate, finiteOr (hz, xoverHighHz));
    updateGains();
}

// Shares its state with setxover_high; whichever is called last sets the corner.
void zrev2_f::setloopdamp (float hz) noexcept { setxover_high (hz); }

void zrev2_f::setrt60_factor_low (float factor) noexcept
{
    factorLow = juce::jlimit (0.1f, 4.0f, finiteOr (factor, factorLow));
    updateGains();
}

void zrev2_f::setrt60_factor_high (float factor) noexcept
{
    factorHigh = juce::jlimit (0.1f, 4.0f, finiteOr (factor, factorHigh));
    updateGains();
}

void zrev2_f::setspin (float hz) noexcept
{
    hz = juce::jlimit (0.0f, 10.0f, finiteOr (hz, spinHz));
    if (hz == spinHz)
        return;
    spinHz = hz;
    // Only the rate changes, so the depths and line lengths need no recalculation.
    spinOscillator.setFrequency (spinHz, sampleRate / (float) modulationInterval);
}

void zrev2_f::setwander (float ms) noexcept
{
    ms = juce::jlimit (0.0f, maxWanderMs, finiteOr (ms, wanderMs));
    if (ms == wanderMs)
        return;
    wanderMs = ms;
    updateModulation();
}

void zrev2_f::setspinfactor (float factor) noexcept
{
    factor = juce::jlimit (0.0f, 1.0f, finiteOr (factor, spinFactor));
    if (factor == spinFactor)
        return;
    spinFactor = factor;
    updateModulation();
}

void zrev2_f::setlfofactor (float factor) noexcept
{
    factor = juce::jlimit (0.0f, 1.0f, finiteOr (factor, lfoFactor));
    if (factor == lfoFactor)
        return;
    lfoFactor = factor;
    updateModulation();
}

void zrev2_f::setwidth (float newWidth) noexcept
{
    width = juce::jlimit (0.0f, 1.0f, finiteOr (newWidth, width));
    updateMix();
}


// Per sample, all eight lines are read before any is written, because the matrix needs every
// line's output to form each line's input. The outputs are tapped after absorption and before the
// matrix.
void zrev2_f::processreplace (const float* inL, const float* inR, float* outL, float* outR, long n) noexcept
{
    // Flushes denormals to zero for the length of the call, since a decaying feedback tail would
    // otherwise sink into that slow range.
    juce::ScopedNoDenormals noDenormals;
    const float hadamardScale = 1.0f / std::sqrt ((float) numLines);

    // The pre-delay and input diffusers sit outside the feedback loop: they run a piece at a
    // time (the same operations in the same order per signal), the loop sample by sample.
    constexpr long pieceLength = 256;
    // Both inputs of a piece are copied here before any output of that piece is written, so
    // processing in place works. The dry copy also feeds the output mix without pre-delay or
    // diffusion.
    float dryL[pieceLength], dryR[pieceLength], diffusedL[pieceLength], diffusedR[pieceLength];

    for (long pieceStart = 0; pieceStart < n; pieceStart += pieceLength)
    {
        const int count = (int) std::min (pieceLength, n - pieceStart);
        for (int j = 0; j < count; ++j)
        {
            const float xl = inL[pieceStart + j], xr = inR[pieceStart + j];
            dryL[j] = finiteOr (xl, 0.0f);
            dryR[j] = finiteOr (xr, 0.0f);
            diffusedL[j] = dryL[j];
            diffusedR[j] = dryR[j];
        }
        preDelayL.processBlock (diffusedL, count, preDelaySamples);
        preDelayR.processBlock (diffusedR, count, preDelaySamples);
        for (auto& ap : inputDiffusersL)
            ap.processBlock (diffusedL, count);
        for (auto& ap : inputDiffusersR)
            ap.processBlock (diffusedR, count);

        for (int j = 0; j < count; ++j)
        {
            const long s = pieceStart + j;
            const float xl = dryL[j], xr = dryR[j];
            const float l = diffusedL[j], r = diffusedR[j];

            if (modulationCountdown <= 0)
            {
                // Advance the oscillators by one control period and head for the new positions.
                spinOscillator.step();
                for (int i = 0; i < numLines; ++i)
                {
                    lines[(size_t) i].lfo.step();
                    // Measured from the actual position rather than the previous target, so
                    // rounding does not build up and a jump in target, as after a size change,
                    // becomes a ramp.
                    readStep[(size_t) i] = (targetPosition (i) - readPosition[(size_t) i]) * (1.0f / (float) modulationInterval);
                }
                modulationCountdown = modulationInterval;
            }
            --modulationCountdown;

            // Third-order Lagrange reads of the eight moving taps (the arithmetic of
            // DelayLine::readFractional), split so the position and weight arithmetic runs over all
            // lines at once in vector registers; only the buffer reads stay per line.
            alignas (32) float w0[numLines], w1[numLines], w2[numLines], w3[numLines];
            alignas (32) int tap[numLines];
            for (int i = 0; i < numLines; ++i)
            {
                float d = readPosition[(size_t) i] + readStep[(size_t) i];
                readPosition[(size_t) i] = d;
                // Only the local copy is clamped; the stored position keeps following its ramp and
                // still arrives at its target.
                d = d < 2.0f ? 2.0f : d;
                d = d > maxReadDelay[(size_t) i] ? maxReadDelay[(size_t) i] : d;
                const int k = (int) d;
                const float f = d - (float) k;
                const float fm1 = f - 1.0f, fm2 = f - 2.0f, fp1 = f + 1.0f;
                // Weights for the points at -1, 0, 1 and 2 samples from k; they sum to 1. At f = 0
                // only w1 is nonzero, and at f = 0.5 they are -0.0625, 0.5625, 0.5625 and -0.0625.
                w0[i] = -f * fm1 * fm2 * (1.0f / 6.0f);
                w1[i] = fp1 * fm1 * fm2 * 0.5f;
                w2[i] = -fp1 * f * fm2 * 0.5f;
                w3[i] = fp1 * f * fm1 * (1.0f / 6.0f);
                tap[i] = k;
            }

            alignas (32) float v[numLines];
            for (int i = 0; i < numLines; ++i)
            {
                auto& line = lines[(size_t) i];
                const int k = tap[i];
                const float x = line.delay.weightedRead (k, w0[i], w1[i], w2[i], w3[i]);
                v[i] = line.allPass.process (x);
            }

            // Three-band absorption: low shelf, high shelf, mid-band gain (vectorised over lines).
            float yl = 0.0f, yr = 0.0f;
            for (int i = 0; i < numLines; ++i)
            {
                const float a = v[i];
                // Each shelf is a first-order section holding one state value: the output uses the
                // state left by the previous sample, then the state is renewed from the current
                // input and output.
                const float lowOut = lowB0[(size_t) i] * a + lowState[(size_t) i];
                lowState[(size_t) i] = lowB1[(size_t) i] * a - lowA1[(size_t) i] * lowOut;
                const float highOut = highB0[(size_t) i] * lowOut + highState[(size_t) i];
                highState[(size_t) i] = highB1[(size_t) i] * lowOut - highA1[(size_t) i] * highOut;
                v[i] = gains[(size_t) i] * highOut;
                yl += outSignL[i] * v[i];
                yr += outSignR[i] * v[i];
            }

            // Fast 8-point Walsh-Hadamard transform: the orthogonal feedback matrix.
            {
                // Three stages of sums and differences, over neighbours, pairs and then halves,
                // take 24 additions instead of the 56 of a direct product.
                const float a0 = v[0] + v[1], a1 = v[0] - v[1], a2 = v[2] + v[3], a3 = v[2] - v[3];
                const float a4 = v[4] + v[5], a5 = v[4] - v[5], a6 = v[6] + v[7], a7 = v[6] - v[7];
                const float b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
                const float b4 = a4 + a6, b5 = a5 + a7, b6 = a4 - a6, b7 = a5 - a7;
                v[0] = b0 + b4; v[1] = b1 + b5; v[2] = b2 + b6; v[3] = b3 + b7;
                v[4] = b0 - b4; v[5] = b1 - b5; v[6] = b2 - b6; v[7] = b3 - b7;
            }

            for (int i = 0; i < numLines; ++i)
            {
                const float in = (i & 1) == 0 ? l : r;
                // The scale, 1 / sqrt (8) or about 0.354, makes the matrix preserve energy: a 1 in
                // a single line returns as 0.354 in all eight, whose squares add up to 1. Decay is
                // therefore left to the absorption gains.
                lines[(size_t) i].delay.write (hadamardScale * v[i] + injectSign[i] * in);
            }

            yl *= outputGain;
            yr *= outputGain;
            const float ol = wetGain * (mixDirect * yl + mixCross * yr) + dryGain * xl;
            const float orr = wetGain * (mixDirect * yr + mixCross * yl) + dryGain * xr;
            outL[s] = ol;
            outR[s] = orr;
        }
    }
}

} // namespace fv3
