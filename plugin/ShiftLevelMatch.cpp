#include "ShiftLevelMatch.h"

#include <algorithm>
#include <cmath>

namespace
{
// Time constants and lengths [s]. The input's power is smoothed twice over
// fastSeconds to tell its loudness and twice over slowSeconds to tell a fall. The
// envelopes are the largest power over the last windowSeconds (longer than the
// period of any note down to A1) of the power smoothed over envelopeSeconds; the
// input's for the limit after a change also leadSeconds ahead, since the shifter
// places an onset up to 4 ms early. An output envelope that rises by more than
// steepRatio against its smoothing over steepSeconds is still arriving. The limit
// on boosts smooths both powers twice over heldSeconds, the input's also
// leadSeconds ahead. The limit after a change lets go over releaseSeconds, and the
// gain moves with a time constant of gainSeconds.
constexpr double fastSeconds = 0.004, slowSeconds = 0.012, envelopeSeconds = 0.0015, windowSeconds = 0.025, leadSeconds = 0.004;
constexpr double steepSeconds = 0.001, heldSeconds = 0.01, releaseSeconds = 0.01, gainSeconds = 0.005;

// A note change reaches its new loss at the output 15 to 65 ms after the change
// itself does (noteSpellSeconds); a knob move from 40 ms before the input it was
// made at to 20 ms after (knobLeadSeconds, knobSpellSeconds). The sums take over
// after enoughSeconds of the new note's sound (its onset, which the shifter loses
// differently from what follows, is left out of them), the limit after a change
// lets go after limitedSeconds, and the sums forget over forgetSeconds.
constexpr double noteSpellSeconds = 0.07, knobLeadSeconds = 0.05, knobSpellSeconds = 0.09;
constexpr double enoughSeconds = 0.05, limitedSeconds = 0.06, forgetSeconds = 3.0;

// An absurd sample: the measurements stand still from warningSeconds before it
// reaches the output until overloadSeconds after the last absurd output sample
// (the shifter smears it over its frames and rings for some 80 ms after it).
constexpr double warningSeconds = 0.03, overloadSeconds = 0.15;

/** The input's recent peak falls this fast, so that a note that comes in quieter
    than the last counts within a few tens of milliseconds. */
constexpr double peakFallDbPerSecond = 200.0;

/** The follower learns while the input lies within this much of its recent peak
    (-10 dB), from an output envelope that rises by at most steepRatio (3 dB) against
    its smoothing; the input's quick power under fallingShare of its slow one falls. */
constexpr float loudShare = 0.1f, steepRatio = 2.0f, fallingShare = 0.7f;

/** How far the output's bare power may peak above the input's after a change (3 dB),
    and its twice-smoothed power lie above the input's at any time (10 dB). */
constexpr float peakAllowance = 2.0f, heldAllowance = 10.0f;

/** Samples between two steps of the gain: its logarithms cost more than the rest of
    a sample's work, and it moves in a straight line from step to step. */
constexpr int updateInterval = 8;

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

void smoothTwice (float& first, float& second, float coefficient, float value) noexcept
{
    first += coefficient * (value - first);
    second += coefficient * (first - second);
}
} // namespace

void ShiftLevelMatch::SlidingMaximum::prepare (int windowLength)
{
    length = std::max (windowLength, 1);
    values.assign ((size_t) length + 1, 0.0f);
    times.assign ((size_t) length + 1, 0);
    clear();
}

void ShiftLevelMatch::SlidingMaximum::clear() noexcept
{
    head = count = 0;
}

float ShiftLevelMatch::SlidingMaximum::push (float value, std::int64_t time) noexcept
{
    const auto size = (int) values.size();
    const auto at = [this, size] (int k) { return (size_t) ((head + k) % size); };
    // A candidate no larger than the new value can never be the largest again.
    while (count > 0 && values[at (count - 1)] <= value)
        --count;
    values[at (count)] = value;
    times[at (count)] = time;
    ++count;
    if (times[(size_t) head] <= time - length)
    {
        head = (head + 1) % size;
        --count;
    }
    return values[(size_t) head];
}

void ShiftLevelMatch::prepare (double sampleRate, int delaySamples, int maximumCount)
{
    const auto rate = std::max (sampleRate, 1.0);
    const auto samples = [rate] (double seconds) { return (int) std::lround (rate * seconds); };
    delay = std::max (delaySamples, 0);
    lead = std::min (delay, samples (leadSeconds));
    warning = std::min (delay, samples (warningSeconds));
    knobLead = std::min (delay, samples (knobLeadSeconds));
    inputPowers.assign ((size_t) (delay + std::max (maximumCount, 1) + 1), 0.0f);
    marks.assign (32, {});

    noteSpell = samples (noteSpellSeconds);
    knobSpell = samples (knobSpellSeconds);
    enoughSamples = samples (enoughSeconds);
    limitedSamples = samples (limitedSeconds);
    overloadSamples = samples (overloadSeconds);
    fastCoefficient = onePole (rate, fastSeconds);
    slowCoefficient = onePole (rate, slowSeconds);
    heldCoefficient = onePole (rate, heldSeconds);
    envelopeCoefficient = onePole (rate, envelopeSeconds);
    releaseCoefficient = onePole (rate, releaseSeconds);
    gainCoefficient = onePole (rate / updateInterval, gainSeconds);
    steepCoefficient = onePole (rate, steepSeconds);
    peakFall = (float) std::pow (10.0, -0.1 * peakFallDbPerSecond / rate);
    forgetting = 1.0 - 1.0 / (rate * forgetSeconds);

    const auto window = samples (windowSeconds);
    aheadEnvelope.prepare (window + lead);
    outputEnvelope.prepare (window);
    inputEnvelope.prepare (window);
    aheadPeaks.prepare (window + lead);
    outputPeaks.prepare (window);
    reset();
}

void ShiftLevelMatch::reset() noexcept
{
    std::fill (inputPowers.begin(), inputPowers.end(), 0.0f);
    writeIndex = 0;
    inputCount = outputCount = 0;
    markHead = markCount = 0;
    untilUpdate = 0;
    fastIn1 = fastIn = slowIn1 = slowIn = 0.0f;
    heldIn1 = heldIn = heldOut1 = heldOut = 0.0f;
    envelopeIn = envelopeAhead = envelopeOut = lateOutputEnvelope = 0.0f;
    clearEnvelopes();
    changeLimit = 1.0e30f;
    envelopeRatio = 1.0f;
    sumIn = sumOut = 0.0;
    spellLeft = overloadLeft = 0;
    loudCount = limitedSamples;
    inputPeak = followed = beforeFall = 0.0f;
    loud = false;
    levelKept = pendingKept = true;
    logTarget = smoothedTarget = logGain = step = 0.0f;
    gain = 1.0f;
}

void ShiftLevelMatch::addMark (const Mark& mark) noexcept
{
    const auto size = (int) marks.size();
    if (size == 0)
        return;
    const auto at = [this, size] (int k) { return (size_t) ((markHead + k) % size); };

    // More changes in flight than the ring holds: the last spell lasts until this one's end.
    if (markCount == size)
    {
        auto& last = marks[at (markCount - 1)];
        last.span = (int) std::max<std::int64_t> (last.span, mark.time + mark.span - last.time);
        last.kept = mark.kept >= 0 ? mark.kept : last.kept;
        return;
    }

    // In time order: a knob move's spell starts before the notes changed in the same block.
    int k = markCount;
    for (; k > 0 && marks[at (k - 1)].time > mark.time; --k)
        marks[at (k)] = marks[at (k - 1)];
    marks[at (k)] = mark;
    ++markCount;
}

void ShiftLevelMatch::notesChange (int ahead, int spanSamples) noexcept
{
    addMark ({ inputCount + ahead + delay, noteSpell + std::max (spanSamples, 0), -1 });
}

void ShiftLevelMatch::knobsMoved (int ahead, bool keptAtNewSetting) noexcept
{
    addMark ({ inputCount + ahead + delay - knobLead, knobSpell, keptAtNewSetting ? 1 : 0 });
}

void ShiftLevelMatch::takeInput (const float* const* channelData, int channels, int start, int count) noexcept
{
    const auto size = (int) inputPowers.size();
    for (int i = start; i < start + count && size > 0; ++i)
    {
        inputPowers[(size_t) writeIndex] = power (channelData, channels, i);
        writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
        ++inputCount;
    }
}

void ShiftLevelMatch::clearEnvelopes() noexcept
{
    inputEnvelope.clear();
    aheadEnvelope.clear();
    outputEnvelope.clear();
    aheadPeaks.clear();
    outputPeaks.clear();
}

void ShiftLevelMatch::startSpell (const Mark& mark) noexcept
{
    if (mark.kept >= 0)
    {
        pendingKept = mark.kept == 1;
        levelKept = false;
    }
    else if (levelKept)
        return; // whatever the notes, the shifter keeps the level

    // The envelopes run from here to where the limit after a change lets go.
    if (spellLeft == 0 && loudCount >= limitedSamples)
    {
        clearEnvelopes();
        envelopeIn = fastIn;
        envelopeAhead = heldIn;
        envelopeOut = lateOutputEnvelope = heldOut;
        changeLimit = 1.0e30f;
    }
    if (spellLeft == 0)
    {
        inputPeak = fastIn;
        followed = beforeFall = logTarget;
    }
    spellLeft = std::max (spellLeft, mark.span);
}

void ShiftLevelMatch::updateGain() noexcept
{
    const auto following = spellLeft > 0 || loudCount < enoughSamples;
    if (following)
    {
        if (loud)
        {
            followed = 0.5f * std::log (envelopeRatio);
            if (fastIn >= fallingShare * slowIn)
                beforeFall = followed;
        }
        else if (fastIn < loudShare * inputPeak)
            followed = beforeFall; // a fall into quiet teaches nothing: its tail comes out late
        logTarget = followed;
    }
    else if (levelKept)
        logTarget = 0.0f;
    else
    {
        const auto floor = (double) powerFloor * enoughSamples;
        logTarget = 0.5f * (float) std::log ((sumIn + floor) / (sumOut + floor));
    }
    logTarget = std::clamp (logTarget, -largestLogGain, largestLogGain);

    // The sums' ratio moves with the pulses of a low note by a little, and less as
    // they grow: twice smoothed, the gain keeps nothing of it.
    smoothedTarget = following ? logTarget : smoothedTarget + gainCoefficient * (logTarget - smoothedTarget);
    logGain += gainCoefficient * (smoothedTarget - logGain);
    if (levelKept && spellLeft == 0 && std::abs (logGain) < 1.0e-4f)
        logGain = 0.0f;
    if (logGain == 0.0f && std::abs (gain - 1.0f) < 1.0e-4f)
    {
        gain = 1.0f;
        step = 0.0f;
    }
    else
        step = (std::exp (logGain) - gain) / (float) updateInterval;
}

void ShiftLevelMatch::applyToOutput (float* const* channelData, int channels, int start, int count) noexcept
{
    const auto size = (int) inputPowers.size();
    if (size == 0)
        return;

    // The input that belongs to the first of these output samples went in
    // delay + count samples before the next write.
    const auto wrap = [size] (int index) { return (index % size + size) % size; };
    int readIndex = wrap (writeIndex - count - delay);
    int aheadIndex = wrap (readIndex + lead), warningIndex = wrap (readIndex + warning);

    for (int i = start; i < start + count; ++i)
    {
        const auto in = inputPowers[(size_t) readIndex], ahead = inputPowers[(size_t) aheadIndex];
        const auto coming = inputPowers[(size_t) warningIndex];
        const auto out = power (channelData, channels, i);
        readIndex = readIndex + 1 == size ? 0 : readIndex + 1;
        aheadIndex = aheadIndex + 1 == size ? 0 : aheadIndex + 1;
        warningIndex = warningIndex + 1 == size ? 0 : warningIndex + 1;

        while (markCount > 0 && marks[(size_t) markHead].time <= outputCount)
        {
            startSpell (marks[(size_t) markHead]);
            markHead = (markHead + 1) % (int) marks.size();
            --markCount;
        }

        if (coming >= powerCap || out >= powerCap)
        {
            overloadLeft = overloadSamples;
            step = 0.0f;
        }
        const auto changing = spellLeft > 0 || loudCount < limitedSamples;
        if (overloadLeft > 0)
            --overloadLeft;
        else
        {
            smoothTwice (fastIn1, fastIn, fastCoefficient, in);
            smoothTwice (slowIn1, slowIn, slowCoefficient, in);
            smoothTwice (heldIn1, heldIn, heldCoefficient, ahead);
            smoothTwice (heldOut1, heldOut, heldCoefficient, out);

            if (changing)
            {
                envelopeIn += envelopeCoefficient * (in - envelopeIn);
                envelopeAhead += envelopeCoefficient * (ahead - envelopeAhead);
                envelopeOut += envelopeCoefficient * (out - envelopeOut);
                const auto ofOutput = outputEnvelope.push (envelopeOut, outputCount) + powerFloor;
                envelopeRatio = (inputEnvelope.push (envelopeIn, outputCount) + powerFloor) / ofOutput;
                const auto envelopes = (aheadEnvelope.push (envelopeAhead, outputCount) + powerFloor) / ofOutput;
                const auto peaks =
                    peakAllowance * (aheadPeaks.push (ahead, outputCount) + powerFloor) / (outputPeaks.push (out, outputCount) + powerFloor);
                const auto allowed = std::min (envelopes, peaks);
                changeLimit = allowed < changeLimit ? allowed : changeLimit + releaseCoefficient * (allowed - changeLimit);

                // What the follower may learn from: the input near its recent peak, the
                // output's envelope not still arriving.
                inputPeak = std::max (fastIn, inputPeak * peakFall);
                lateOutputEnvelope += steepCoefficient * (ofOutput - lateOutputEnvelope);
                const auto arriving = ofOutput > steepRatio * lateOutputEnvelope;
                loud = fastIn >= loudShare * inputPeak && ! arriving && fastIn > powerFloor && envelopeOut > powerFloor;
                loudCount += spellLeft == 0 && loud ? 1 : 0;
            }

            if (spellLeft > 0)
            {
                if (--spellLeft == 0)
                {
                    // The new loss stands: measure it afresh from here.
                    levelKept = pendingKept;
                    sumIn = sumOut = 0.0;
                    loudCount = levelKept ? limitedSamples : 0;
                }
            }
            else if (! levelKept && loudCount >= enoughSamples)
            {
                sumIn = sumIn * forgetting + in;
                sumOut = sumOut * forgetting + out;
            }

            if (--untilUpdate <= 0)
            {
                untilUpdate = updateInterval;
                updateGain();
            }
        }

        // The limits: after a change, the envelopes; a boost, the twice-smoothed powers.
        auto g = gain;
        if (overloadLeft == 0)
        {
            if (changing && g * g > changeLimit)
                g = std::sqrt (changeLimit);
            const auto heldAllowed = heldAllowance * (heldIn + powerFloor);
            if (g > 1.0f && g * g * (heldOut + powerFloor) > heldAllowed)
                g = std::max (1.0f, std::sqrt (heldAllowed / (heldOut + powerFloor)));
            gain += step;
        }
        if (out >= powerCap)
            g = std::min (g, 1.0f);

        for (int c = 0; c < channels; ++c)
            channelData[c][i] *= g;
        ++outputCount;
    }
}
