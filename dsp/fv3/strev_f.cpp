/*
 * Turns a stereo input into a mono-fed reverb tail and mixes that tail with the dry signal. The
 * input sum runs through pre-delay, DC cut, low-pass and input diffusers into a loop of two
 * halves, each fed by the other's end, and signed taps on the loop's lines, smoothed by output
 * diffusers, form the left and right tails. Setters clamp and store a value, then rebuild what
 * depends on it: lengths come first, because tap positions, decay gains and modulation depths are
 * all derived from them. setSampleRate must allocate the lines before any length is set, and its
 * closing mute needs the finished lengths and depths. Modulation targets are computed at a low
 * control rate and approached linearly, with the countdown carried across pieces and calls.
 */
#include "strev_f.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace fv3
{

namespace
{
// Samples processed together by the parts outside the feedback loop; the tapped lines keep this
// much extra history so that the output taps can be read after each piece.
constexpr int pieceLength = 256;

// The upper limits here both clamp the setters and size the lines in setSampleRate, so a raised
// limit enlarges the memory along with the range.
constexpr float maxSizeFactor = 2.0f;
constexpr float minSizeFactor = 0.01f;
constexpr float maxPreDelayMs = 1000.0f;
constexpr float maxModDepth = 0.05f;
// Peak wander of the two tank delays at size 1; it scales with the size factor, so at 48 kHz it is
// 48 samples at size 1 and 96 at size 2.
constexpr float maxWanderMs = 1.0f;

// Dattorro's published lengths, in samples at his 29761 Hz reference rate.
constexpr float referenceRate = 29761.0f;
constexpr float inputDiffuserLengths[4] = { 142.0f, 107.0f, 379.0f, 277.0f };
// Segment lengths of one tank half at the reference rate, in the order the signal meets them. The
// two halves differ, so their echoes do not coincide.
struct HalfLengths
{
    float allPass1, delay1, allPass2, delay2;
};
constexpr HalfLengths halfLengths[2] = { { 672.0f, 4453.0f, 1800.0f, 3720.0f },
                                         { 908.0f, 4217.0f, 2656.0f, 3163.0f } };
// Scaled by the sample rate but not by the size factor: 16 becomes about 25.8 samples at 48 kHz
// for every size, which is why updateModulation has to limit it for small rooms.
constexpr float excursionSamples = 16.0f;   // peak sweep of the first all-passes at the reference rate

// Output taps: half, element (0 delay1, 1 allPass2, 2 delay2), position at the reference rate, sign.
struct TapSpec
{
    // half indexes halves; element is decoded both by place in updateLengths and by lineOf in
    // processreplace, and the two must agree, or a tap would be limited by one line's length and
    // read from another.
    int half, element;
    float position, sign;
};
// Left takes four taps from half 1 and three from half 0; the right table mirrors this with the
// halves swapped and other positions, which keeps the channels different although the tank input
// is mono.
constexpr TapSpec tapSpecL[7] = { { 1, 0, 266.0f, 1.0f }, { 1, 0, 2974.0f, 1.0f }, { 1, 1, 1913.0f, -1.0f },
                                  { 1, 2, 1996.0f, 1.0f }, { 0, 0, 1990.0f, -1.0f }, { 0, 1, 187.0f, -1.0f },
                                  { 0, 2, 1066.0f, -1.0f } };
constexpr TapSpec tapSpecR[7] = { { 0, 0, 353.0f, 1.0f }, { 0, 0, 3627.0f, 1.0f }, { 0, 1, 1228.0f, -1.0f },
                                  { 0, 2, 2673.0f, 1.0f }, { 1, 0, 2111.0f, -1.0f }, { 1, 1, 335.0f, -1.0f },
                                  { 1, 2, 121.0f, -1.0f } };
constexpr float tapGain = 0.6f;
// Output diffusers (lengths at the reference rate) and their fixed coefficient.
constexpr float outputDiffuserLengthsL[3] = { 227.0f, 131.0f, 83.0f };
constexpr float outputDiffuserLengthsR[3] = { 211.0f, 139.0f, 97.0f };
constexpr float outputDiffusion = 0.6f;

// Gain that a segment of this many samples needs for a 60 dB drop after rt60 seconds. Gains of
// segments in series multiply to the gain of their summed length. For example, 48000 samples at 48
// kHz with an RT60 of 2 s give 10^-1.5, about 0.032 or -30 dB. The exponent is formed in double
// precision; fs and rt60 must be above zero, which the clamps in their setters ensure.
float decayGain (float samples, float fs, float rt60) { return (float) std::pow (10.0, -3.0 * (double) samples / ((double) fs * (double) rt60)); }
} // namespace

strev_f::strev_f()
{
    // Each of the eight generators gets its own seed, so the halves do not move in step. The seeds
    // are constants, and they are set before setSampleRate, whose closing mute resets the
    // generators and reads the starting positions from them.
    halves[0].noise1.setSeed (0x13572468u);
    halves[0].noise2.setSeed (0x24681357u);
    halves[0].wander1.setSeed (0x35792468u);
    halves[0].wander2.setSeed (0x46813579u);
    halves[1].noise1.setSeed (0x57924681u);
    halves[1].noise2.setSeed (0x68135792u);
    halves[1].wander1.setSeed (0x79246813u);
    halves[1].wander2.setSeed (0x81357924u);
    setSampleRate (48000.0f);
}

strev_f::~strev_f() = default;

// Everything counted in samples or tied to the rate is rebuilt here. The order matters: allocate,
// then set delays and filters, then mute.
void strev_f::setSampleRate (float fs)
{
    sampleRate = juce::jlimit (8000.0f, 384000.0f, finiteOr (fs, 48000.0f));
    // Samples per reference sample at the largest size factor, so that later size changes fit into
    // the memory already held.
    const float scale = maxSizeFactor * sampleRate / referenceRate;

    preDelay.allocate ((int) std::ceil (maxPreDelayMs * 0.001f * sampleRate) + 2);
    for (int i = 0; i < numInputDiffusers; ++i)
        inputDiffusers[(size_t) i].allocate ((int) std::ceil (inputDiffuserLengths[i] * scale) + 4);
    for (int i = 0; i < numOutputDiffusers; ++i)
    {
        outputDiffusersL[(size_t) i].allocate ((int) std::ceil (outputDiffuserLengthsL[i] * scale) + 4);
        outputDiffusersR[(size_t) i].allocate ((int) std::ceil (outputDiffuserLengthsR[i] * scale) + 4);
    }
    // Largest movement beyond the nominal length: wander for the two delays, sweep for the first
    // all-pass. Both are added to the allocation because modulation lengthens a delay as well as
    // shortening it.
    const float wanderMax = maxWanderMs * 0.001f * maxSizeFactor * sampleRate;
    const float sweepMax = excursionSamples * sampleRate / referenceRate;
    for (int h = 0; h < 2; ++h)
    {
        auto& half = halves[(size_t) h];
        half.allPass1.allocate ((int) std::ceil (halfLengths[h].allPass1 * scale * (1.0f + maxModDepth) + sweepMax) + 4);
        // The extra pieceLength of history on this line, allPass2 and delay2 is for the output
        // taps, which are read only after a whole piece has been written. allPass1 carries no tap
        // and needs none.
        half.delay1.allocate ((int) std::ceil (halfLengths[h].delay1 * scale + wanderMax) + 4, pieceLength);
        half.allPass2.allocate ((int) std::ceil (halfLengths[h].allPass2 * scale * (1.0f + maxModDepth)) + 4, pieceLength);
        half.delay2.allocate ((int) std::ceil (halfLengths[h].delay2 * scale + wanderMax) + 4, pieceLength);
    }

    // The stored settings go through their setters again because the pre-delay in samples and the
    // filter coefficients depend on the rate, and the upper limit of the two damping corners is
    // 0.49 times the new rate.
    setPreDelay (preDelayMs);
    setinputdamp (inputDampHz);
    setdamp (dampHz);
    setdccutfreq (dcCutHz);
    updateLengths();
    updateMix();
    // Comes last because startModulation places the modulated delays from the centres and depths
    // that updateLengths has just computed.
    mute();
}

void strev_f::mute() noexcept
{
    preDelay.clear();
    dcCut.clear();
    inputLowpass.clear();
    for (auto& ap : inputDiffusers)
        ap.clear();
    for (auto& ap : outputDiffusersL)
        ap.clear();
    for (auto& ap : outputDiffusersR)
        ap.clear();
    for (auto& half : halves)
    {
        half.allPass1.clear();
        half.delay1.clear();
        half.damping.clear();
        half.allPass2.clear();
        half.delay2.clear();
    }
    feedback0 = feedback1 = 0.0f;
    startModulation();
}

// Puts the modulated delays directly on their current targets with zero steps, so that playback
// after a mute starts without a glide from old positions. The zero countdown makes the next
// processed sample compute the first real step.
void strev_f::startModulation() noexcept
{
    halves[0].lfo.setPhase (0.0f);
    // A quarter cycle ahead of half 0, so one half's sweep is at its peak while the other's
    // crosses its centre. With equal rates this offset persists; with a spin difference it drifts.
    halves[1].lfo.setPhase (1.5707963267948966f);
    for (int h = 0; h < 2; ++h)
    {
        auto& half = halves[(size_t) h];
        half.noise1.reset();
        half.noise2.reset();
        half.wander1.reset();
        half.wander2.reset();
        const auto t = modulationTargets (h);
        half.ap1Position = t.ap1;
        half.ap2Position = t.ap2;
        half.delay1Position = t.delay1;
        half.delay2Position = t.delay2;
        half.ap1Step = half.ap2Step = half.delay1Step = half.delay2Step = 0.0f;
    }
    modulationCountdown = 0;
}

// Gives the delay in samples that each modulated element should reach at the next control point:
// its nominal length plus depth times the modulator's present value. It does not advance the
// modulators; processreplace steps them first.
strev_f::Targets strev_f::modulationTargets (int h) const noexcept
{
    const auto& half = halves[(size_t) h];
    return { half.ap1Centre + half.ap1Excursion * half.lfo.getSin() + half.ap1NoiseDepth * half.noise1.current(),
             (float) half.allPass2.getDelay() + half.ap2NoiseDepth * half.noise2.current(),
             (float) half.delay1Length + half.wanderDepth * half.wander1.current(),
             (float) half.delay2Length + half.wanderDepth * half.wander2.current() };
}

// Derives all lengths and tap positions from the size factor and sample rate, then the gains and
// modulation depths that depend on them. It neither allocates nor clears, so the tail goes on. The
// modulated positions are left alone too and head for the new lengths from the next control point.
void strev_f::updateLengths() noexcept
{
    const float scale = sizeFactor * sampleRate / referenceRate;
    // Rounds to whole samples with a floor of 2. At size 0.01 and 48 kHz, for example, a reference
    // length of 83 scales to 1.34, rounds to 1 and is raised to 2.
    auto length = [scale] (float reference) { return std::max (2, (int) std::lround (reference * scale)); };

    for (int i = 0; i < numInputDiffusers; ++i)
        inputDiffusers[(size_t) i].setDelay (length (inputDiffuserLengths[i]));
    for (int i = 0; i < numOutputDiffusers; ++i)
    {
        outputDiffusersL[(size_t) i].setDelay (length (outputDiffuserLengthsL[i]));
        outputDiffusersR[(size_t) i].setDelay (length (outputDiffuserLengthsR[i]));
        outputDiffusersL[(size_t) i].setCoefficient (outputDiffusion);
        outputDiffusersR[(size_t) i].setCoefficient (outputDiffusion);
    }
    for (int h = 0; h < 2; ++h)
    {
        auto& half = halves[(size_t) h];
        half.allPass1.setDelay (length (halfLengths[h].allPass1));
        // Read back from the all-pass so that the sweep is centred on the delay it really holds.
        half.ap1Centre = (float) half.allPass1.getDelay();
        half.delay1Length = length (halfLengths[h].delay1);
        half.allPass2.setDelay (length (halfLengths[h].allPass2));
        half.delay2Length = length (halfLengths[h].delay2);
    }

    // Converts reference positions to sample offsets and keeps each inside its own element. At 8
    // kHz and size 0.01, position 121 scales to 0.33 and rounds to 0, so the lower limit lifts it
    // to 1. The half lengths must already be updated when this runs.
    auto place = [this, scale] (const TapSpec* spec, std::array<int, numTaps>& taps)
    {
        for (int t = 0; t < numTaps; ++t)
        {
            const auto& half = halves[(size_t) spec[t].half];
            const int limit = spec[t].element == 0 ? half.delay1Length
                            : spec[t].element == 1 ? half.allPass2.getDelay()
                                                   : half.delay2Length;
            taps[(size_t) t] = juce::jlimit (1, limit, (int) std::lround (spec[t].position * scale));
        }
    };
    place (tapSpecL, tapsL);
    place (tapSpecR, tapsR);

    updateGains();
    updateModulation();
}

// Needs current lengths and tap positions. Every call recomputes all the coefficients and gains,
// so a setter that changes just one of them can simply call it.
void strev_f::updateGains() noexcept
{
    // A tap part-way into a segment sees a signal that has not yet had that part's decay;
    // weighting it by the decay over its position keeps the output envelope smooth.
    for (int t = 0; t < numTaps; ++t)
    {
        tapGainsL[(size_t) t] = tapGain * tapSpecL[t].sign * decayGain ((float) tapsL[(size_t) t], sampleRate, rt60);
        tapGainsR[(size_t) t] = tapGain * tapSpecR[t].sign * decayGain ((float) tapsR[(size_t) t], sampleRate, rt60);
    }
    inputDiffusers[0].setCoefficient (inputDiffusion1);
    inputDiffusers[1].setCoefficient (inputDiffusion1);
    inputDiffusers[2].setCoefficient (inputDiffusion2);
    inputDiffusers[3].setCoefficient (inputDiffusion2);
    for (auto& half : halves)
    {
        // The tank's first all-pass runs with the inverted sign, as in the published figure.
        half.allPass1.setCoefficient (-decayDiffusion1);
        half.allPass2.setCoefficient (decayDiffusion2);
        // Each tank all-pass carries the loss of its own length, so its ringing decays with the tank.
        half.allPass1.setLoss (decayGain (half.ap1Centre, sampleRate, rt60));
        half.allPass2.setLoss (decayGain ((float) half.allPass2.getDelay(), sampleRate, rt60));
        // gain1 covers the first delay only, since the all-passes carry their own loss. A delay of
        // 7182 samples at 48 kHz with an RT60 of 2 s gives 10^-0.224, about 0.6.
        half.gain1 = decayGain ((float) half.delay1Length, sampleRate, rt60);
        // The extra sample is the one added by the feedback variables, which hand a half's end to
        // the other half one sample later.
        half.gain2 = decayGain ((float) (half.delay2Length + 1), sampleRate, rt60);
    }
}

// The two factors sum to 1: width 1 gives 1 and 0, width 0.5 gives 0.75 and 0.25, and width 0
// gives 0.5 each, which puts the same tail on both sides.
void strev_f::updateMix() noexcept
{
    mixDirect = 0.5f * (1.0f + width);
    mixCross = 0.5f * (1.0f - width);
}

// Derives modulator rates and depths from the settings and current lengths. The depths are limited
// so that nominal length minus total depth stays at 2 samples or more.
void strev_f::updateModulation() noexcept
{
    // The halves run half the difference below and above the spin rate, each clamped on its own:
    // spin 1 Hz with difference 0.4 Hz gives 0.8 and 1.2 Hz, and a limit of 1 Hz turns the second
    // into 1 Hz.
    const float rates[2] = { juce::jlimit (0.0f, spinLimitHz, spinHz - 0.5f * spinDiffHz),
                             juce::jlimit (0.0f, spinLimitHz, spinHz + 0.5f * spinDiffHz) };
    // The modulators advance once per modulationInterval samples, so their rates are set against
    // this lower rate rather than the audio rate.
    const float controlRate = sampleRate / (float) modulationInterval;
    // The floor keeps the random modulation moving slowly even when spin or its limit is zero.
    const float noiseHz = std::max (0.05f, std::min (spinHz, spinLimitHz));
    const float sweep = excursionSamples * sampleRate / referenceRate;
    const float wanderSamples = wander * maxWanderMs * 0.001f * sizeFactor * sampleRate;
    for (int h = 0; h < 2; ++h)
    {
        auto& half = halves[(size_t) h];
        half.lfo.setFrequency (rates[h], controlRate);
        // Samples by which the first all-pass may shorten. The sweep takes its share first and the
        // noise gets what is left: a length of 11 leaves room for 9, so a 25.8-sample sweep
        // becomes 9 and the noise depth 0.
        const float room = std::max (0.0f, half.ap1Centre - 2.0f);
        half.ap1Excursion = std::min (sweep, room);
        half.ap1NoiseDepth = std::min (modNoise1 * half.ap1Centre, room - half.ap1Excursion);
        half.ap2NoiseDepth = std::max (0.0f, std::min (modNoise2 * (float) half.allPass2.getDelay(),
                                                       (float) half.allPass2.getDelay() - 2.0f));
        // Both delays of a half share one depth, so the shorter of them sets the limit.
        half.wanderDepth = std::max (0.0f, std::min (wanderSamples, (float) std::min (half.delay1Length, half.delay2Length) - 2.0f));
        half.noise1.setRate (noiseHz * 1.19f, controlRate);
        half.noise2.setRate (noiseHz * 1.61f, controlRate);
        // The wander rates are fixed and independent of spin; they differ so that the two delays
        // of a half do not drift together.
        half.wander1.setRate (0.37f, controlRate);
        half.wander2.setRate (0.29f, controlRate);
    }
}

void strev_f::setRSFactor (float factor) noexcept
{
    // Compared after clamping, so a request for 3 while the factor is already 2 returns without
    // recomputing anything.
    factor = juce::jlimit (minSizeFactor, maxSizeFactor, finiteOr (factor, sizeFactor));
    if (factor == sizeFactor)
        return;
    sizeFactor = factor;
    updateLengths();
}

void strev_f::setPreDelay (float ms) noexcept
{
    preDelayMs = juce::jlimit (0.0f, maxPreDelayMs, finiteOr (ms, preDelayMs));
    // Whole samples, limited to what the line can hold: 20 ms at 48 kHz gives 960.
    preDelaySamples = std::min (preDelay.getMaxDelay(), (int) std::lround (preDelayMs * 0.001f * sampleRate));
}

void strev_f::setrt60 (float seconds) noexcept
{
    rt60 = juce::jlimit (0.05f, 30.0f, finiteOr (seconds, rt60));
    updateGains();
}

void strev_f::setidiffusion1 (float value) noexcept
{
    inputDiffusion1 = juce::jlimit (0.0f, 0.95f, finiteOr (value, inputDiffusion1));
    updateGains();
}

void strev_f::setidiffusion2 (float value) noexcept
{
    inputDiffusion2 = juce::jlimit (0.0f, 0.95f, finiteOr (value, inputDiffusion2));
    updateGains();
}

// Stored as a positive amount; updateGains negates it for the first tank all-pass.
void strev_f::setdiffusion1 (float value) noexcept
{
    decayDiffusion1 = juce::jlimit (0.0f, 0.95f, finiteOr (value, decayDiffusion1));
    updateGains();
}

void strev_f::setdiffusion2 (float value) noexcept
{
    decayDiffusion2 = juce::jlimit (0.0f, 0.95f, finiteOr (value, decayDiffusion2));
    updateGains();
}

void strev_f::setinputdamp (float hz) noexcept
{
    inputDampHz = juce::jlimit (10.0f, 0.49f * sampleRate, finiteOr (hz, inputDampHz));
    inputLowpass.setCutoff (inputDampHz, sampleRate);
}

// Sits inside the loop, so the high-frequency loss is applied again on each pass and the treble
// dies away faster than the RT60 setting.
void strev_f::setdamp (float hz) noexcept
{
    dampHz = juce::jlimit (10.0f, 0.49f * sampleRate, finiteOr (hz, dampHz));
    for (auto& half : halves)
        half.damping.setCutoff (dampHz, sampleRate);
}

void strev_f::setdccutfreq (float hz) noexcept
{
    dcCutHz = juce::jlimit (0.1f, 1000.0f, finiteOr (hz, dcCutHz));
    dcCut.setCutoff (dcCutHz, sampleRate);
}

void strev_f::setspin (float hz) noexcept
{
    hz = juce::jlimit (0.0f, 10.0f, finiteOr (hz, spinHz));
    if (hz == spinHz)
        return;
    spinHz = hz;
    updateModulation();
}

void strev_f::setspindiff (float hz) noexcept
{
    hz = juce::jlimit (0.0f, 5.0f, finiteOr (hz, spinDiffHz));
    if (hz == spinDiffHz)
        return;
    spinDiffHz = hz;
    updateModulation();
}

// Caps the sweep rates of both halves and also the rate that drives the random modulation.
void strev_f::setspinlimit (float hz) noexcept
{
    hz = juce::jlimit (0.0f, 20.0f, finiteOr (hz, spinLimitHz));
    if (hz == spinLimitHz)
        return;
    spinLimitHz = hz;
    updateModulation();
}

void strev_f::setmodulationnoise1 (float depth) noexcept
{
    depth = juce::jlimit (0.0f, maxModDepth, finiteOr (depth, modNoise1));
    if (depth == modNoise1)
        return;
    modNoise1 = depth;
    updateModulation();
}

void strev_f::setmodulationnoise2 (float depth) noexcept
{
    depth = juce::jlimit (0.0f, maxModDepth, finiteOr (depth, modNoise2));
    if (depth == modNoise2)
        return;
    modNoise2 = depth;
    updateModulation();
}

// At 0 the wander depth becomes 0 as well, and processreplace then reads the two delays at their
// whole-sample lengths instead of interpolating.
void strev_f::setwander (float amount) noexcept
{
    amount = juce::jlimit (0.0f, 1.0f, finiteOr (amount, wander));
    if (amount == wander)
        return;
    wander = amount;
    updateModulation();
}

void strev_f::setwidth (float newWidth) noexcept
{
    width = juce::jlimit (0.0f, 1.0f, finiteOr (newWidth, width));
    updateMix();
}


// Works in pieces of at most 256 samples, so 600 samples run as 256, 256 and 88. All running state
// lives in members, and n of zero or less does nothing.
void strev_f::processreplace (const float* inL, const float* inR, float* outL, float* outR, long n) noexcept
{
    // A decaying tail ends in extremely small values that can slow floating-point arithmetic
    // badly; this flushes them to zero until the function returns.
    juce::ScopedNoDenormals noDenormals;

    auto lineOf = [this] (const TapSpec& spec) -> const DelayLine*
    {
        const auto& half = halves[(size_t) spec.half];
        switch (spec.element)
        {
            case 0:  return &half.delay1;
            case 1:  return &half.allPass2.getLine();
            default: return &half.delay2;
        }
    };
    const DelayLine* tapLinesL[numTaps];
    const DelayLine* tapLinesR[numTaps];
    for (int t = 0; t < numTaps; ++t)
    {
        tapLinesL[t] = lineOf (tapSpecL[t]);
        tapLinesR[t] = lineOf (tapSpecR[t]);
    }

    // The pre-delay, input filters and diffusers and the output diffusers sit outside the
    // feedback loop: they run a piece at a time (the same operations in the same order per
    // signal), the loop and its output taps sample by sample.
    float dryL[pieceLength], dryR[pieceLength], diffused[pieceLength];
    float wetL[pieceLength], wetR[pieceLength];

    for (long pieceStart = 0; pieceStart < n; pieceStart += pieceLength)
    {
        const int count = (int) std::min ((long) pieceLength, n - pieceStart);
        for (int j = 0; j < count; ++j)
        {
            // The whole piece of both inputs is copied before any output is written. The dry mix
            // below uses these copies, which is what allows the outputs to share the input
            // buffers.
            const float xl = inL[pieceStart + j], xr = inR[pieceStart + j];
            dryL[j] = finiteOr (xl, 0.0f);
            dryR[j] = finiteOr (xr, 0.0f);
            diffused[j] = 0.5f * (dryL[j] + dryR[j]);
        }
        preDelay.processBlock (diffused, count, preDelaySamples);
        // A constant offset would pass the tank's damping low-pass and keep recirculating, so it
        // is filtered out before the signal enters the loop.
        for (int j = 0; j < count; ++j)
            diffused[j] = inputLowpass.processLowpass (dcCut.processHighpass (diffused[j]));
        for (auto& ap : inputDiffusers)
            ap.processBlock (diffused, count);

        for (int j = 0; j < count; ++j)
        {
            const float x = diffused[j];

            if (modulationCountdown <= 0)
            {
                // Advance the modulators by one control period and head for the new positions.
                constexpr float stepScale = 1.0f / (float) modulationInterval;
                for (int h = 0; h < 2; ++h)
                {
                    auto& half = halves[(size_t) h];
                    half.lfo.step();
                    half.noise1.next();
                    half.noise2.next();
                    half.wander1.next();
                    half.wander2.next();
                    const auto t = modulationTargets (h);
                    // The step closes the remaining distance over one interval; with 16 samples
                    // per interval, a target 8 samples away gives 0.5 per sample. Starting from
                    // the actual position keeps rounding errors from adding up.
                    half.ap1Step = (t.ap1 - half.ap1Position) * stepScale;
                    half.ap2Step = (t.ap2 - half.ap2Position) * stepScale;
                    half.delay1Step = (t.delay1 - half.delay1Position) * stepScale;
                    half.delay2Step = (t.delay2 - half.delay2Position) * stepScale;
                }
                modulationCountdown = modulationInterval;
            }
            --modulationCountdown;

            // The cross-coupling: half 0 receives the end of half 1 and the reverse. Both values
            // come from the previous sample, so the order in which the halves are processed does
            // not matter.
            const float inputs[2] = { x + feedback1, x + feedback0 };
            float ends[2];
            for (int h = 0; h < 2; ++h)
            {
                auto& half = halves[(size_t) h];
                half.ap1Position += half.ap1Step;
                half.ap2Position += half.ap2Step;
                float v = half.allPass1.processModulated (inputs[h], half.ap1Position);
                float delayed1;
                if (half.wanderDepth > 0.0f)
                {
                    half.delay1Position += half.delay1Step;
                    // The read comes before the write; swapping them would shift the delay by one
                    // sample. One sample is written per pass, which the tap reading after the
                    // piece relies on.
                    delayed1 = half.delay1.readFractional (half.delay1Position);
                    half.delay1.write (v);
                }
                else
                {
                    delayed1 = half.delay1.process (v, half.delay1Length);
                }
                v = half.gain1 * half.damping.processLowpass (delayed1);
                // Without noise the all-pass runs at its fixed delay and needs no interpolation.
                v = half.ap2NoiseDepth > 0.0f ? half.allPass2.processModulated (v, half.ap2Position) : half.allPass2.process (v);
                float delayed2;
                if (half.wanderDepth > 0.0f)
                {
                    half.delay2Position += half.delay2Step;
                    delayed2 = half.delay2.readFractional (half.delay2Position);
                    half.delay2.write (v);
                }
                else
                {
                    delayed2 = half.delay2.process (v, half.delay2Length);
                }
                ends[h] = half.gain2 * delayed2;
            }
            // Stored only after both halves have run, as the inputs for the next sample.
            feedback0 = ends[0];
            feedback1 = ends[1];

        }

        // Output taps, read after the piece from the lines' history (each line is written once
        // per sample), summed in the same order as tap by tap within a sample.
        std::fill (wetL, wetL + count, 0.0f);
        std::fill (wetR, wetR + count, 0.0f);
        // The tap for the first sample of a 256-sample piece lies 255 samples further back than
        // the tap for the last one, hence the extra history allocated on these lines.
        for (int t = 0; t < numTaps; ++t)
        {
            tapLinesL[t]->accumulateHistory (wetL, count, tapsL[(size_t) t], tapGainsL[(size_t) t]);
            tapLinesR[t]->accumulateHistory (wetR, count, tapsR[(size_t) t], tapGainsR[(size_t) t]);
        }

        for (auto& ap : outputDiffusersL)
            ap.processBlock (wetL, count);
        for (auto& ap : outputDiffusersR)
            ap.processBlock (wetR, count);

        for (int j = 0; j < count; ++j)
        {
            // Both tails are fetched before mixing because each output needs the two of them.
            const float yl = wetL[j], yr = wetR[j];
            const float ol = wetGain * (mixDirect * yl + mixCross * yr) + dryGain * dryL[j];
            const float orr = wetGain * (mixDirect * yr + mixCross * yl) + dryGain * dryR[j];
            outL[pieceStart + j] = ol;
            outR[pieceStart + j] = orr;
        }
    }
}

} // namespace fv3
