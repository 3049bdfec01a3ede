#include "ShiftLevelMatch.h"

#include <algorithm>
#include <cmath>

namespace
{
// Time constants [s]. Both powers are followed over levelSeconds; the input's
// recent peak falls by about 2 dB a second (referenceSeconds), so that a voice
// that turns quieter for good counts again after a few seconds, while the noise in
// a pause of a second or two still does not. The gain moves towards the balance of
// the two powers with a time constant of averageSeconds while the input is steady
// at its recent peak (longer while it is quieter or changing): a syllable or two,
// so that it follows a new note within a few tenths of a second but hardly moves
// within a syllable. After a knob move it follows with quickSeconds instead, for
// the next settleSeconds of sound (long enough for the move to reach the output
// through the shifter, some 40 ms, and for the gain to follow it), since it was
// made for the old setting. The level ratio's steady course is followed over
// steadySeconds, in decibels, so that a ratio that steps by 30 dB is steady again
// as soon as one that steps by 3 dB. The limit compares both powers summed over
// limitSeconds: a period of the notes down to 100 Hz, so that the waveform's shape,
// which the shifter changes, hardly counts, yet short enough to catch a loss that
// vanishes within a frame of 10 ms. The input's window may also end leadSeconds
// later, since the shifter places an onset up to 4 ms early; the output's last
// peakSeconds count too.
constexpr double levelSeconds = 0.01, referenceSeconds = 2.0, averageSeconds = 0.05, quickSeconds = 0.01;
constexpr double settleSeconds = 0.15, steadySeconds = 0.02, limitSeconds = 0.01, leadSeconds = 0.005, peakSeconds = 0.0005;

/** How long the levels stand still after a power at the cap [s]: an absurd sample
    sets the shifter ringing for some 80 ms. */
constexpr double overloadSeconds = 0.15;

/** How far under its recent peak the input counts half (-10 dB): a moment counts
    by s^2 / (1 + s^2), s being the level over this share of the peak, so that a
    voice's loud sounds count fully, its quiet ones little (at -20 dB a hundredth)
    and the noise between its words not at all. */
constexpr float weightRatio = 0.1f;

/** The same for the quick spell after a knob move (-20 dB). */
constexpr float quickWeightRatio = 0.1f;

/** How far the level ratio may stray from its steady course and still count
    (half at this distance), as a natural logarithm of powers (8.7 dB). */
constexpr float steadyRange = 2.0f;

/** How far above the input's short-term power the output's may go (1.5 dB). */
constexpr float limitRatio = 1.41f;

/** The share of the output's power over the last half millisecond that the limit
    counts when that is more than its window holds (-6 dB): an output that starts
    from silence (a note the shifter lets out late, after a note it lost much of)
    is limited from its first samples, before its window has filled. */
constexpr float peakShare = 0.25f;

/** How far the input's window a lead later may raise the limit above the one that
    ends now (6 dB): enough for the early part of an onset, not for a gain made for
    a loss that has gone. Right after a knob move, when the gain may still be the
    old setting's, it may not raise it at all. */
constexpr double leadAllowance = 4.0;

/** Samples between two updates of the gain: it moves slowly, and its logarithms
    cost more than the rest of a sample's work. */
constexpr int gainInterval = 8;

/** The gain's range, as a natural logarithm. */
const float largestLogGain = std::log (ShiftLevelMatch::maximumGain);

float onePole (double sampleRate, double seconds)
{
    return (float) (1.0 - std::exp (-1.0 / (std::max (sampleRate, 1.0) * seconds)));
}

/** Mean square over the channels of sample i, at most the cap (also where the
    square overflows, or a sample is infinite); 0 where a sample is NaN. */
float power (const float* const* channelData, int channels, int i) noexcept
{
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        sum += channelData[c][i] * channelData[c][i];
    const auto p = sum / (float) std::max (channels, 1);
    return std::isnan (p) ? 0.0f : std::min (p, ShiftLevelMatch::powerCap);
}
} // namespace

void ShiftLevelMatch::prepare (double sampleRate, int delaySamples, int maximumCount)
{
    const auto rate = std::max (sampleRate, 1.0);
    delay = std::max (delaySamples, 0);
    window = std::max (1, (int) std::lround (rate * limitSeconds));
    lead = std::min (delay, (int) std::lround (rate * leadSeconds));
    inputPowers.assign ((size_t) (delay + std::max (maximumCount, 1) + window), 0.0f);
    outputPowers.assign ((size_t) window, 0.0f);
    // The gain's paces [nepers per update at full difference] and the ratio's steady
    // course act once every gainInterval samples.
    k = { onePole (rate, levelSeconds), onePole (rate, referenceSeconds), (float) (gainInterval / (rate * averageSeconds)),
          (float) (gainInterval / (rate * quickSeconds)), onePole (rate / gainInterval, steadySeconds), onePole (rate, peakSeconds) };
    settleSamples = (int) std::lround (rate * settleSeconds);
    overloadSamples = (int) std::lround (rate * overloadSeconds);
    reset();
}

void ShiftLevelMatch::reset() noexcept
{
    std::fill (inputPowers.begin(), inputPowers.end(), 0.0f);
    std::fill (outputPowers.begin(), outputPowers.end(), 0.0f);
    writeIndex = outputIndex = untilUpdate = overloadLeft = 0;
    inLevel = outLevel = inReference = outPeak = 0.0f;
    steadyRatio = logGain = quickLeft = 0.0f;
    inSum = aheadSum = outSum = 0.0;
    gain = 1.0f;
    acquired = false;
}

void ShiftLevelMatch::knobsMoved() noexcept
{
    quickLeft = (float) settleSamples;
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

void ShiftLevelMatch::updateGain() noexcept
{
    // The level ratio as a natural logarithm, and its steady course.
    const auto ratio = std::log ((inLevel + powerFloor) / (outLevel + powerFloor));
    steadyRatio += k.steady * (ratio - steadyRatio);

    // How much this moment counts, 0..1: the input loud against its recent peak (the
    // quiet between words counts for nothing, so the gain holds through it), and the
    // ratio on a steady course: where the input and the output rise or fall apart
    // (an onset the shifter lets out late, its smearing after a sound has stopped),
    // the moment says little about the shifter's loss.
    const auto share = inLevel / (weightRatio * inReference + powerFloor);
    const auto loudness = share * share / (1.0f + share * share);
    const auto stray = std::abs (ratio - steadyRatio) / steadyRange;
    const auto weight = loudness / (1.0f + stray * stray);

    // The first loud, steady moment within the gain's range sets the gain at once.
    if (! acquired)
    {
        if (weight < 0.5f || std::abs (ratio) > 2.0f * largestLogGain)
            return;
        acquired = true;
        logGain = 0.5f * ratio;
    }

    const auto gained = gain * gain * outLevel;
    if (quickLeft > 0.0f)
    {
        // After a knob move the gain follows each moment's own ratio, anything but
        // the noise between words counting (-20 dB under the recent peak counts
        // half), so it has found the new loss within a few tens of milliseconds of
        // sound; the spell lasts for that much sound, however long the quiet before it.
        const auto quickShare = share / quickWeightRatio;
        const auto quickLoudness = quickShare * quickShare / (1.0f + quickShare * quickShare);
        quickLeft -= (float) gainInterval * quickLoudness;
        logGain += k.quick * quickLoudness * (inLevel - gained) / (inLevel + gained + powerFloor);
    }
    else
    {
        // Otherwise it climbs while the input is the louder of the two and falls while
        // the gained output is, by their difference against the input's recent peak,
        // the same scale for every moment: so it settles where the two powers balance
        // over the loud moments (the ratio of their sums, which sets how loud the
        // words sound), at a pace in decibels that is the same up and down.
        logGain += k.average * weight * std::clamp ((inLevel - gained) / (inReference + powerFloor), -1.0f, 1.0f);
    }
    logGain = std::clamp (logGain, -largestLogGain, largestLogGain);
    gain = std::exp (logGain);
}

void ShiftLevelMatch::applyToOutput (float* const* channelData, int channels, int start, int count) noexcept
{
    const auto size = (int) inputPowers.size();
    if (size == 0)
        return;

    // The input that belongs to the first of these output samples went in
    // delay + count samples before the next write; the one leaving the limit's
    // window, a window before that.
    const auto wrap = [size] (int index) { return (index % size + size) % size; };
    int readIndex = wrap (writeIndex - count - delay);
    int leavingIndex = wrap (readIndex - window);
    int aheadIndex = wrap (readIndex + lead), aheadLeavingIndex = wrap (readIndex + lead - window);
    const auto perSample = 1.0f / (float) window;

    for (int i = start; i < start + count; ++i)
    {
        const auto in = inputPowers[(size_t) readIndex];
        const auto out = power (channelData, channels, i);
        // Capped powers keep the sums' rounding far below the floor.
        inSum = std::max (0.0, inSum + in - inputPowers[(size_t) leavingIndex]);
        aheadSum = std::max (0.0, aheadSum + inputPowers[(size_t) aheadIndex] - inputPowers[(size_t) aheadLeavingIndex]);
        outSum = std::max (0.0, outSum + out - outputPowers[(size_t) outputIndex]);
        outputPowers[(size_t) outputIndex] = out;
        readIndex = readIndex + 1 == size ? 0 : readIndex + 1;
        leavingIndex = leavingIndex + 1 == size ? 0 : leavingIndex + 1;
        aheadIndex = aheadIndex + 1 == size ? 0 : aheadIndex + 1;
        aheadLeavingIndex = aheadLeavingIndex + 1 == size ? 0 : aheadLeavingIndex + 1;
        outputIndex = outputIndex + 1 == window ? 0 : outputIndex + 1;

        // The levels and the gain stand still while an absurd sample and the
        // shifter's ringing after it pass, and go on afterwards as if it had not been.
        if (in >= powerCap || out >= powerCap)
            overloadLeft = overloadSamples;
        if (overloadLeft > 0)
        {
            // The levels start again from what the last few milliseconds hold.
            if (--overloadLeft == 0)
            {
                inLevel = (float) inSum * perSample;
                outLevel = (float) outSum * perSample;
            }
        }
        else
        {
            inLevel += k.level * (in - inLevel);
            outLevel += k.level * (out - outLevel);
            inReference = std::max (inLevel, inReference - k.reference * inReference);
            if (--untilUpdate <= 0)
            {
                untilUpdate = gainInterval;
                updateGain();
            }
        }

        // The limit never takes the output under the shifter's own level, and never
        // amplifies a sample out of range, which could overflow.
        auto g = gain;
        const auto quick = quickLeft > 0.0f;
        const auto inWindow = std::max (inSum, std::min (aheadSum, (quick ? 1.0 : leadAllowance) * inSum));
        const auto allowed = limitRatio * ((float) inWindow * perSample + powerFloor);
        outPeak = std::max (out, outPeak - k.peak * outPeak);
        const auto recent = std::max ((float) outSum * perSample, peakShare * outPeak) + powerFloor;
        if (g > 1.0f && (g * g * recent > allowed || out >= powerCap))
            g = out >= powerCap ? 1.0f : std::max (1.0f, std::sqrt (allowed / recent));

        for (int c = 0; c < channels; ++c)
            channelData[c][i] *= g;
    }
}
