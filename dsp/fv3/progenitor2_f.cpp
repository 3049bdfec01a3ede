/*
 * Renders a stereo reverberation tail from a loop of two cross-coupled halves. Each channel passes
 * a pre-delay and input diffusers, enters its half, and is picked up by signed taps on the lines
 * of both halves, followed by output diffusers and the wet/dry mix. The end of one half feeds the
 * start of the other, with losses derived from rt60 along the way. Setters clamp and store a
 * value, then rerun the update step that depends on it; a new size reaches taps, gains and
 * modulation depths. Setters and processreplace() share these members without a lock, so their
 * calls must not overlap.
 */
#include "progenitor2_f.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace fv3
{

namespace
{
constexpr float maxSizeFactor = 2.0f;
constexpr float minSizeFactor = 0.01f;
constexpr float maxPreDelayMs = 1000.0f;
// Largest swing as a fraction of a line's length; setSampleRate() derives the spare room of the
// modulated lines from it.
constexpr float maxModDepth = 0.05f;

// Delay lengths in ms at size 1, chosen mutually incommensurate.
constexpr float inputDiffuserMsL[4] = { 3.1f, 4.7f, 7.9f, 11.3f };
constexpr float inputDiffuserMsR[4] = { 3.4f, 5.1f, 8.3f, 10.7f };
constexpr float outputDiffuserMsL[2] = { 5.3f, 2.9f };
constexpr float outputDiffuserMsR[2] = { 4.9f, 3.3f };

// Fields follow the signal path through a half in processreplace(); setSampleRate() and
// updateLengths() both read them, one for capacity and one for the current length.
struct HalfLengths
{
    float modAllPass, delay1, allPass1, allPass2, delay2;
};
constexpr HalfLengths halfMs[2] = { { 17.3f, 47.1f, 11.9f, 7.3f, 39.7f },
                                    { 21.5f, 43.9f, 9.7f, 6.1f, 35.3f } };

// Output taps: which half, which element (0 delay1, 1 allPass1, 2 allPass2, 3 delay2),
// position as a fraction of the element's length, and sign.
struct TapSpec
{
    int half, element;
    float position, sign;
};
// The left output takes four taps from half 0 and three negative ones from half 1; tapSpecR does
// the same with the halves swapped, so sound in either half reaches both sides.
constexpr TapSpec tapSpecL[7] = { { 0, 0, 0.12f, 1.0f }, { 0, 0, 0.73f, 1.0f }, { 0, 1, 0.61f, -1.0f },
                                  { 0, 3, 0.55f, 1.0f }, { 1, 0, 0.47f, -1.0f }, { 1, 2, 0.30f, -1.0f },
                                  { 1, 3, 0.26f, -1.0f } };
constexpr TapSpec tapSpecR[7] = { { 1, 0, 0.15f, 1.0f }, { 1, 0, 0.80f, 1.0f }, { 1, 1, 0.57f, -1.0f },
                                  { 1, 3, 0.62f, 1.0f }, { 0, 0, 0.41f, -1.0f }, { 0, 2, 0.22f, -1.0f },
                                  { 0, 3, 0.33f, -1.0f } };
constexpr float tapGain = 0.3f;

int samplesFor (float ms, float factor, float fs) { return std::max (2, (int) std::lround (ms * 0.001f * factor * fs)); }
// Samples processed together by the parts outside the feedback loop; the tapped lines keep this
// much extra history so that the output taps can be read after each piece.
constexpr int pieceLength = 256;

// Room for a line at the largest size plus its modulation swing. For 17.3 ms at 48 kHz with extra
// 0.1: 1660.8 * 1.1 = 1826.88, rounded up to 1827, plus 4 is 1831.
int capacityFor (float ms, float fs, float extra) { return (int) std::ceil (ms * 0.001f * maxSizeFactor * fs * (1.0f + extra)) + 4; }
// Gain that loses 60 dB over rt60 seconds, for a stretch of the given length. With 2261 samples,
// 48 kHz and 2 s the exponent is -0.0707, a gain of about 0.85.
float decayGain (float samples, float fs, float rt60) { return (float) std::pow (10.0, -3.0 * (double) samples / ((double) fs * (double) rt60)); }
} // namespace

progenitor2_f::progenitor2_f()
{
    // The six seeds differ so that the modulators do not move together; they are fixed, so the
    // modulation repeats from run to run.
    halves[0].noiseA.setSeed (0x1234567u);
    halves[0].noiseB.setSeed (0x2345671u);
    halves[0].noiseC.setSeed (0x3456712u);
    halves[1].noiseA.setSeed (0x4567123u);
    halves[1].noiseB.setSeed (0x5671234u);
    halves[1].noiseC.setSeed (0x6712345u);
    setSampleRate (48000.0f);
}

progenitor2_f::~progenitor2_f() = default;

void progenitor2_f::setSampleRate (float fs)
{
    // The rate must be stored before anything else here, since the capacities and the setters
    // called below read it.
    sampleRate = juce::jlimit (8000.0f, 384000.0f, finiteOr (fs, 48000.0f));

    const int preMax = (int) std::ceil (maxPreDelayMs * 0.001f * sampleRate) + 2;
    preDelayL.allocate (preMax);
    preDelayR.allocate (preMax);
    for (int i = 0; i < numInputDiffusers; ++i)
    {
        inputDiffusersL[(size_t) i].allocate (capacityFor (inputDiffuserMsL[i], sampleRate, 0.0f));
        inputDiffusersR[(size_t) i].allocate (capacityFor (inputDiffuserMsR[i], sampleRate, 0.0f));
    }
    for (int i = 0; i < numOutputDiffusers; ++i)
    {
        outputDiffusersL[(size_t) i].allocate (capacityFor (outputDiffuserMsL[i], sampleRate, 0.0f));
        outputDiffusersR[(size_t) i].allocate (capacityFor (outputDiffuserMsR[i], sampleRate, 0.0f));
    }
    for (int h = 0; h < 2; ++h)
    {
        auto& half = halves[(size_t) h];
        // A line swings by at most maxModDepth of its length to either side, so twice that
        // fraction leaves a margin beyond the longest modulated read.
        half.modAllPass.allocate (capacityFor (halfMs[h].modAllPass, sampleRate, 2.0f * maxModDepth));
        half.delay1.allocate (capacityFor (halfMs[h].delay1, sampleRate, 0.0f), pieceLength);
        half.allPass1.allocate (capacityFor (halfMs[h].allPass1, sampleRate, 2.0f * maxModDepth), pieceLength);
        half.allPass2.allocate (capacityFor (halfMs[h].allPass2, sampleRate, 2.0f * maxModDepth), pieceLength);
        half.delay2.allocate (capacityFor (halfMs[h].delay2, sampleRate, 0.0f), pieceLength);
    }

    // Passing the stored settings through their setters clamps them again and recomputes what
    // depends on the rate. The lines must be allocated by now, because setPreDelay() asks for
    // their capacity.
    setPreDelay (preDelayMs);
    setdamp (dampHz);
    setbassap (bassApHz, bassApOctaves);
    updateLengths();
    updateMix();
    updateModulation();
    // Has to come last: it restarts the modulation, which takes its positions from the lengths and
    // depths computed above.
    mute();
}

void progenitor2_f::mute() noexcept
{
    preDelayL.clear();
    preDelayR.clear();
    for (auto& ap : inputDiffusersL) ap.clear();
    for (auto& ap : inputDiffusersR) ap.clear();
    for (auto& ap : outputDiffusersL) ap.clear();
    for (auto& ap : outputDiffusersR) ap.clear();
    for (auto& half : halves)
    {
        half.modAllPass.clear();
        half.bassAllPass.clear();
        half.delay1.clear();
        half.damping.clear();
        half.allPass1.clear();
        half.allPass2.clear();
        half.delay2.clear();
    }
    // These carry the loop across samples outside the delay lines, so without this reset an old
    // value would re-enter the cleared tank.
    feedback0 = feedback1 = 0.0f;
    startModulation();
}

void progenitor2_f::startModulation() noexcept
{
    // At phase 0 the sine is 0 and the cosine 1, and freshly reset noise reads 0. Half 0 thus
    // starts at its centre and half 1 half a depth above: centre 1032 and depth 51.6 give 1057.8.
    spinOscillator.setPhase (0.0f);
    for (int h = 0; h < 2; ++h)
    {
        auto& half = halves[(size_t) h];
        half.noiseA.reset();
        half.noiseB.reset();
        half.noiseC.reset();
        modulationTargets (h, half.modPosition, half.ap1Position, half.ap2Position);
        // Positions already sit on their targets, so there is nothing to glide to until the first
        // control period begins.
        half.modStep = half.ap1Step = half.ap2Step = 0.0f;
    }
    modulationCountdown = 0;
}

void progenitor2_f::modulationTargets (int h, float& mod, float& ap1, float& ap2) const noexcept
{
    const auto& half = halves[(size_t) h];
    // Sine and cosine keep the two halves a quarter cycle apart, so their delays do not rise and
    // fall together.
    const float lfo = h == 0 ? spinOscillator.getSin() : spinOscillator.getCos();
    // Oscillator and noise each span -1..1, so halving their sum keeps the swing within modDepth
    // on either side of the centre.
    mod = half.modCentre + half.modDepth * 0.5f * (lfo + half.noiseA.current());
    ap1 = (float) half.allPass1.getDelay() + half.ap1Depth * half.noiseB.current();
    ap2 = (float) half.allPass2.getDelay() + half.ap2Depth * half.noiseC.current();
}

// Converts the lengths in ms into samples for the current size and rate. Line contents and
// modulation positions are left alone, so a change takes effect on a running tail, and the
// modulated reads glide to their new centres.
void progenitor2_f::updateLengths() noexcept
{
    for (int i = 0; i < numInputDiffusers; ++i)
    {
        inputDiffusersL[(size_t) i].setDelay (samplesFor (inputDiffuserMsL[i], sizeFactor, sampleRate));
        inputDiffusersR[(size_t) i].setDelay (samplesFor (inputDiffuserMsR[i], sizeFactor, sampleRate));
    }
    for (int i = 0; i < numOutputDiffusers; ++i)
    {
        outputDiffusersL[(size_t) i].setDelay (samplesFor (outputDiffuserMsL[i], sizeFactor, sampleRate));
        outputDiffusersR[(size_t) i].setDelay (samplesFor (outputDiffuserMsR[i], sizeFactor, sampleRate));
    }
    for (int h = 0; h < 2; ++h)
    {
        auto& half = halves[(size_t) h];
        half.modAllPass.setDelay (samplesFor (halfMs[h].modAllPass, sizeFactor, sampleRate));
        half.modCentre = (float) half.modAllPass.getDelay();
        half.delay1Length = samplesFor (halfMs[h].delay1, sizeFactor, sampleRate);
        half.allPass1.setDelay (samplesFor (halfMs[h].allPass1, sizeFactor, sampleRate));
        half.allPass2.setDelay (samplesFor (halfMs[h].allPass2, sizeFactor, sampleRate));
        half.delay2Length = samplesFor (halfMs[h].delay2, sizeFactor, sampleRate);
    }

    auto place = [this] (const TapSpec* spec, std::array<int, numTaps>& taps)
    {
        for (int t = 0; t < numTaps; ++t)
        {
            const auto& half = halves[(size_t) spec[t].half];
            int length = half.delay1Length;
            if (spec[t].element == 1)
                length = half.allPass1.getDelay();
            else if (spec[t].element == 2)
                length = half.allPass2.getDelay();
            else if (spec[t].element == 3)
                length = half.delay2Length;
            // Keeps a tap inside its element. Position 0.12 of a 2261-sample delay1 is 271.32, so
            // the tap reads 271 samples back.
            taps[(size_t) t] = juce::jlimit (1, length, (int) std::lround (spec[t].position * (float) length));
        }
    };
    place (tapSpecL, tapsL);
    place (tapSpecR, tapsR);

    // Must follow the steps above, because the losses are computed from the new lengths and tap
    // positions. At half size delay1 shrinks from 2261 to 1130 samples, and with rt60 2 s its gain
    // rises from 0.85 to about 0.92.
    updateGains();
    updateModulation();
}

void progenitor2_f::updateGains() noexcept
{
    for (auto& half : halves)
    {
        // Each tank all-pass carries the loss of its own length, so its ringing decays with the tank.
        half.modAllPass.setLoss (decayGain (half.modCentre, sampleRate, rt60));
        half.allPass1.setLoss (decayGain ((float) half.allPass1.getDelay(), sampleRate, rt60));
        half.allPass2.setLoss (decayGain ((float) half.allPass2.getDelay(), sampleRate, rt60));
        half.gain1 = decayGain ((float) half.delay1Length, sampleRate, rt60);
        // The extra sample is the one that feedback0 and feedback1 add between the end of one half
        // and the start of the other.
        half.gain2 = decayGain ((float) (half.delay2Length + 1), sampleRate, rt60);
    }
    // A tap part-way into a segment sees a signal that has not yet had that part's decay;
    // weighting it by the decay over its position keeps the output envelope smooth.
    for (int t = 0; t < numTaps; ++t)
    {
        // For a tap 271 samples in, with rt60 2 s at 48 kHz, the decay is about 0.981 and the gain
        // 0.3 * 0.981 = 0.294.
        tapGainsL[(size_t) t] = tapGain * tapSpecL[t].sign * decayGain ((float) tapsL[(size_t) t], sampleRate, rt60);
        tapGainsR[(size_t) t] = tapGain * tapSpecR[t].sign * decayGain ((float) tapsR[(size_t) t], sampleRate, rt60);
    }
    for (auto& ap : inputDiffusersL) ap.setCoefficient (inputDiffusion);
    for (auto& ap : inputDiffusersR) ap.setCoefficient (inputDiffusion);
    for (auto& ap : outputDiffusersL) ap.setCoefficient (outputDiffusion);
    for (auto& ap : outputDiffusersR) ap.setCoefficient (outputDiffusion);
    for (auto& half : halves)
    {
        // A tankDiffusion of 0.6 gives the three all-passes -0.6, 0.6 and 0.45.
        half.modAllPass.setCoefficient (-tankDiffusion);
        half.allPass1.setCoefficient (tankDiffusion);
        half.allPass2.setCoefficient (0.75f * tankDiffusion);
    }
}

void progenitor2_f::updateMix() noexcept
{
    // Folds crossfeed (a, b) and width (p, q) into one symmetric 2x2 mix whose weights sum to 1.
    // Crossfeed 0.4 and width 0.5 give a 0.8, b 0.2, p 0.75, q 0.25, so mixDirect is 0.65 and
    // mixCross 0.35. Crossfeed 1 or width 0 makes both 0.5, which is mono.
    const float a = 1.0f - 0.5f * crossfeed, b = 0.5f * crossfeed;
    const float p = 0.5f * (1.0f + width), q = 0.5f * (1.0f - width);
    mixDirect = p * a + q * b;
    mixCross = p * b + q * a;
}

void progenitor2_f::updateModulation() noexcept
{
    // The modulators advance once per modulationInterval samples, so their frequencies are set
    // against this lower rate and not the audio rate.
    const float controlRate = sampleRate / (float) modulationInterval;
    spinOscillator.setFrequency (spinHz, controlRate);
    // The floor keeps the noise drifting when spin is 0 and the oscillator stands still.
    const float noiseHz = std::max (0.05f, spinHz);
    for (auto& half : halves)
    {
        // The second bound keeps the shortest modulated delay at two samples or more, the least
        // readFractional() reads without clamping. It takes over at small sizes: a centre of 2
        // leaves no depth.
        half.modDepth = std::min (modNoise1 * half.modCentre, half.modCentre - 2.0f);
        half.ap1Depth = std::min (modNoise2 * (float) half.allPass1.getDelay(), (float) half.allPass1.getDelay() - 2.0f);
        half.modDepth = std::max (0.0f, half.modDepth);
        half.ap1Depth = std::max (0.0f, half.ap1Depth);
        // Unequal factors stop the three noises of a half from drawing new targets in step; spin 1
        // Hz gives 1.13, 1.41 and 1.73 Hz.
        half.noiseA.setRate (noiseHz * 1.13f, controlRate);
        half.noiseB.setRate (noiseHz * 1.41f, controlRate);
        half.noiseC.setRate (noiseHz * 1.73f, controlRate);
    }
}

void progenitor2_f::setRSFactor (float factor) noexcept
{
    factor = juce::jlimit (minSizeFactor, maxSizeFactor, finiteOr (factor, sizeFactor));
    if (factor == sizeFactor)
        return;
    sizeFactor = factor;
    updateLengths();
}

void progenitor2_f::setPreDelay (float ms) noexcept
{
    preDelayMs = juce::jlimit (0.0f, maxPreDelayMs, finiteOr (ms, preDelayMs));
    // Checking the left line is enough, because setSampleRate() gives both pre-delay lines the
    // same capacity.
    preDelaySamples = std::min (preDelayL.getMaxDelay(), (int) std::lround (preDelayMs * 0.001f * sampleRate));
}

void progenitor2_f::setrt60 (float seconds) noexcept
{
    // The lower limit also keeps the divisor in decayGain() away from zero.
    rt60 = juce::jlimit (0.05f, 30.0f, finiteOr (seconds, rt60));
    updateGains();
}

void progenitor2_f::setidiffusion1 (float value) noexcept
{
    inputDiffusion = juce::jlimit (0.0f, 0.95f, finiteOr (value, inputDiffusion));
    updateGains();
}

void progenitor2_f::setodiffusion1 (float value) noexcept
{
    outputDiffusion = juce::jlimit (0.0f, 0.95f, finiteOr (value, outputDiffusion));
    updateGains();
}

void progenitor2_f::setapfeedback (float value) noexcept
{
    // Staying below 1 lets the recirculation inside an all-pass die away.
    tankDiffusion = juce::jlimit (0.0f, 0.95f, finiteOr (value, tankDiffusion));
    updateGains();
}

void progenitor2_f::setdamp (float hz) noexcept
{
    // The upper limit follows the rate: 23520 Hz at 48 kHz, 3920 Hz at 8 kHz. The clamped value is
    // what gets stored, so a later higher rate does not bring back the earlier setting.
    dampHz = juce::jlimit (10.0f, 0.49f * sampleRate, finiteOr (hz, dampHz));
    for (auto& half : halves)
        half.damping.setCutoff (dampHz, sampleRate);
}

void progenitor2_f::setbassap (float hz, float octaves) noexcept
{
    bassApHz = juce::jlimit (10.0f, 0.45f * sampleRate, finiteOr (hz, bassApHz));
    bassApOctaves = juce::jlimit (0.05f, 8.0f, finiteOr (octaves, bassApOctaves));
    for (auto& half : halves)
        half.bassAllPass.setFrequency (bassApHz, bassApOctaves, sampleRate);
}

void progenitor2_f::setspin (float hz) noexcept
{
    hz = juce::jlimit (0.0f, 10.0f, finiteOr (hz, spinHz));
    if (hz == spinHz)
        return;
    spinHz = hz;
    updateModulation();
}

void progenitor2_f::setmodulationnoise1 (float depth) noexcept
{
    depth = juce::jlimit (0.0f, maxModDepth, finiteOr (depth, modNoise1));
    if (depth == modNoise1)
        return;
    modNoise1 = depth;
    updateModulation();
}

void progenitor2_f::setmodulationnoise2 (float depth) noexcept
{
    depth = juce::jlimit (0.0f, maxModDepth, finiteOr (depth, modNoise2));
    if (depth == modNoise2)
        return;
    modNoise2 = depth;
    updateModulation();
}

void progenitor2_f::setcrossfeed (float amount) noexcept
{
    crossfeed = juce::jlimit (0.0f, 1.0f, finiteOr (amount, crossfeed));
    updateMix();
}

void progenitor2_f::setwidth (float newWidth) noexcept
{
    width = juce::jlimit (0.0f, 1.0f, finiteOr (newWidth, width));
    updateMix();
}


void progenitor2_f::processreplace (const float* inL, const float* inR, float* outL, float* outR, long n) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    // Maps a tap to the line it reads. The element numbers must match those in updateLengths(),
    // which uses them to pick the length that the tap position is a fraction of.
    auto lineOf = [this] (const TapSpec& spec) -> const DelayLine*
    {
        const auto& half = halves[(size_t) spec.half];
        switch (spec.element)
        {
            case 0:  return &half.delay1;
            case 1:  return &half.allPass1.getLine();
            case 2:  return &half.allPass2.getLine();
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

    // The pre-delay, input diffusers and output diffusers sit outside the feedback loop: they
    // run a piece at a time (the same operations in the same order per signal), the loop and
    // its output taps sample by sample.
    float dryL[pieceLength], dryR[pieceLength], diffusedL[pieceLength], diffusedR[pieceLength];
    float wetL[pieceLength], wetR[pieceLength];

    for (long pieceStart = 0; pieceStart < n; pieceStart += pieceLength)
    {
        const int count = (int) std::min ((long) pieceLength, n - pieceStart);
        for (int j = 0; j < count; ++j)
        {
            const float xl = inL[pieceStart + j], xr = inR[pieceStart + j];
            // A NaN or infinity must not get into the loop, where it would circulate until mute().
            // The copy is also the dry signal, taken ahead of the pre-delay, and allows outputs to
            // alias inputs.
            dryL[j] = finiteOr (xl, 0.0f);
            dryR[j] = finiteOr (xr, 0.0f);
            diffusedL[j] = dryL[j];
            diffusedR[j] = dryR[j];
        }
        // With a pre-delay of 0 the samples pass straight through but are still written, so a
        // later increase finds real history in the line.
        preDelayL.processBlock (diffusedL, count, preDelaySamples);
        preDelayR.processBlock (diffusedR, count, preDelaySamples);
        for (auto& ap : inputDiffusersL)
            ap.processBlock (diffusedL, count);
        for (auto& ap : inputDiffusersR)
            ap.processBlock (diffusedR, count);

        for (int j = 0; j < count; ++j)
        {
            const float l = diffusedL[j], r = diffusedR[j];

            if (modulationCountdown <= 0)
            {
                // Advance the modulators by one control period and head for the new positions.
                spinOscillator.step();
                constexpr float stepScale = 1.0f / (float) modulationInterval;
                for (int h = 0; h < 2; ++h)
                {
                    auto& half = halves[(size_t) h];
                    half.noiseA.next();
                    half.noiseB.next();
                    half.noiseC.next();
                    float mod, ap1, ap2;
                    modulationTargets (h, mod, ap1, ap2);
                    // Measured from the current position and not from the last target, so a
                    // changed size or depth is reached within one interval and rounding in the
                    // summed steps does not build up.
                    half.modStep = (mod - half.modPosition) * stepScale;
                    half.ap1Step = (ap1 - half.ap1Position) * stepScale;
                    half.ap2Step = (ap2 - half.ap2Position) * stepScale;
                }
                modulationCountdown = modulationInterval;
            }
            --modulationCountdown;

            // Each half receives the other's output from the previous sample, so a signal passes
            // through both before it returns to the first. Both values are read before either is
            // replaced, which makes the order of the halves irrelevant.
            const float inputs[2] = { l + feedback1, r + feedback0 };
            float ends[2];
            for (int h = 0; h < 2; ++h)
            {
                auto& half = halves[(size_t) h];
                half.modPosition += half.modStep;
                half.ap1Position += half.ap1Step;
                half.ap2Position += half.ap2Step;
                float v = half.modAllPass.processModulated (inputs[h], half.modPosition);
                v = half.bassAllPass.process (v);
                v = half.delay1.process (v, half.delay1Length);
                // The low-pass has unity gain at DC, so rt60 holds for the lowest frequencies
                // while higher ones lose more on each pass and die sooner.
                v = half.gain1 * half.damping.processLowpass (v);
                // Without depth the all-pass runs through process(), which is not given the
                // gliding position.
                v = half.ap1Depth > 0.0f ? half.allPass1.processModulated (v, half.ap1Position) : half.allPass1.process (v);
                v = half.allPass2.process (v);
                // The loss is applied after the line, so taps on delay2 read the signal before
                // gain2; their own weights from updateGains() account for the decay up to the tap.
                ends[h] = half.gain2 * half.delay2.process (v, half.delay2Length);
            }
            feedback0 = ends[0];
            feedback1 = ends[1];

        }

        // Output taps, read after the piece from the lines' history (each line is written once
        // per sample), summed in the same order as tap by tap within a sample.
        std::fill (wetL, wetL + count, 0.0f);
        std::fill (wetR, wetR + count, 0.0f);
        for (int t = 0; t < numTaps; ++t)
        {
            // Works only while count stays within the extra history given to allocate(), which is
            // why pieces and history share pieceLength. A longer piece would read samples that
            // have already been overwritten.
            tapLinesL[t]->accumulateHistory (wetL, count, tapsL[(size_t) t], tapGainsL[(size_t) t]);
            tapLinesR[t]->accumulateHistory (wetR, count, tapsR[(size_t) t], tapGainsR[(size_t) t]);
        }

        for (auto& ap : outputDiffusersL)
            ap.processBlock (wetL, count);
        for (auto& ap : outputDiffusersR)
            ap.processBlock (wetR, count);

        for (int j = 0; j < count; ++j)
        {
            const float yl = wetL[j], yr = wetR[j];
            // Width and crossfeed act on the wet signal only; the dry signal keeps its own
            // channel.
            const float ol = wetGain * (mixDirect * yl + mixCross * yr) + dryGain * dryL[j];
            const float orr = wetGain * (mixDirect * yr + mixCross * yl) + dryGain * dryR[j];
            outL[pieceStart + j] = ol;
            outR[pieceStart + j] = orr;
        }
    }
}

} // namespace fv3
