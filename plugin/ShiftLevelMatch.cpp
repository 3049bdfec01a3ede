#include "ShiftLevelMatch.h"

#include <algorithm>
#include <cmath>

namespace
{
// Time constants and lengths [s]. The input's power is smoothed twice over
// fastSeconds to tell its loudness and twice over slowSeconds to tell a fall. The
// envelopes over whole periods span at least shortSeconds (a noise measured over
// fewer samples wobbles by decibels) or longSeconds (over which a held note's own
// wobble through the shifter has settled), and at most longestSeconds (the period of
// A1 two octaves down). After a change the envelopes are the largest power over the
// longest period around of the power smoothed over envelopeSeconds. The input's
// envelopes are taken leadSeconds ahead for the limit on boosts and
// changeLeadSeconds ahead for the limit after a change, since the shifter places an
// onset up to 4 ms early. An output envelope that rises by more than steepRatio
// against its smoothing over steepSeconds is still arriving. The limit on boosts
// lets go over boostReleaseSeconds (over longer, an onset that follows a burst the
// shifter lets out early comes out softer than the shifter makes it), the limit after
// a change over releaseSeconds, and the gain moves with a time constant of gainSeconds.
constexpr double fastSeconds = 0.004, slowSeconds = 0.012, envelopeSeconds = 0.0015;
constexpr double shortSeconds = 0.004, longSeconds = 0.02, longestSeconds = 0.1, leadSeconds = 0.002, changeLeadSeconds = 0.004;
constexpr double steepSeconds = 0.001, boostReleaseSeconds = 0.005, releaseSeconds = 0.01, gainSeconds = 0.005;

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

/** How far a boost may put the output's envelope over the input's: over the short
    windows 5 dB, and 3 dB once the sound has changed (the short limit has caught it),
    over the long windows 3.5 dB; after a change, the output's bare peaks 3 dB over
    the input's. A held vowel's own wobble through the shifter stays under 5 dB over
    4 ms and 3.1 dB over 20 ms. */
constexpr float shortAllowance = 3.1623f, changedAllowance = 1.9953f, longAllowance = 2.2387f, peakAllowance = 2.0f;

/** The lowest carrier frequency the windows go by [Hz]. */
constexpr double lowestFrequency = 20.0;

/** Samples between two steps of the gain: its logarithms cost more than the rest of
    a sample's work, and it moves in a straight line from step to step. */
constexpr int updateInterval = 8;

/** Samples between two moves of the envelopes, the limit on boosts and the sums: a
    sample's share of a window of 4 ms or more is too small to need each on its own. */
constexpr int moveInterval = 8;

/** Samples between two fresh sums of a window, so that no rounding builds up. */
constexpr int refreshInterval = 1 << 16;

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
    head = tail = count = 0;
}

float ShiftLevelMatch::SlidingMaximum::push (float value, std::int64_t time, int window) noexcept
{
    const auto size = (int) values.size();
    if (window != length)
        length = std::clamp (window, 1, size - 1);
    // A candidate no larger than the new value can never be the largest again.
    while (count > 0)
    {
        const auto last = tail == 0 ? size - 1 : tail - 1;
        if (values[(size_t) last] > value)
            break;
        tail = last;
        --count;
    }
    values[(size_t) tail] = value;
    times[(size_t) tail] = time;
    tail = tail + 1 == size ? 0 : tail + 1;
    ++count;
    while (times[(size_t) head] <= time - length)
    {
        head = head + 1 == size ? 0 : head + 1;
        --count;
    }
    return values[(size_t) head];
}

void ShiftLevelMatch::WindowSum::advance (const std::vector<float>& ring, int end, int newSamples, int newLength) noexcept
{
    const auto size = (int) ring.size();
    const auto at = [&ring, end, size] (int back) { return ring[(size_t) (end - back < 0 ? end - back + size : end - back)]; };
    int covered = length + newSamples;
    if (newLength == length)
    {
        // The common case: the new samples in, as many old ones out.
        for (int back = 0; back < newSamples; ++back)
            sum += at (back) - at (back + length);
        return;
    }
    for (int back = 0; back < newSamples; ++back)
        sum += at (back);
    for (; covered > newLength; --covered)
        sum -= at (covered - 1);
    for (; covered < newLength; ++covered)
        sum += at (covered);
    length = newLength;
}

void ShiftLevelMatch::WindowSum::refresh (const std::vector<float>& ring, int end) noexcept
{
    const auto size = (int) ring.size();
    sum = 0.0;
    for (int back = 0; back < length; ++back)
        sum += ring[(size_t) (end - back < 0 ? end - back + size : end - back)];
}

void ShiftLevelMatch::prepare (double sampleRate, int delaySamples, int maximumCount)
{
    rate = std::max (sampleRate, 1.0);
    const auto samples = [this] (double seconds) { return (int) std::lround (rate * seconds); };
    delay = std::max (delaySamples, 0);
    lead = std::min (delay, samples (leadSeconds));
    changeLead = std::min (delay, samples (changeLeadSeconds));
    warning = std::min (delay, samples (warningSeconds));
    knobLead = std::min (delay, samples (knobLeadSeconds));
    shortWindow = std::max (1, samples (shortSeconds));
    longWindow = std::max (shortWindow, samples (longSeconds));
    longestWindow = std::max (longWindow, samples (longestSeconds));

    // The input ring reaches back a window behind the sample that lines up with the
    // first output sample of a call.
    const auto inputLength = (size_t) (delay + std::max (maximumCount, 1) + longestWindow + moveInterval + 2);
    inputPowers.assign (inputLength, 0.0f);
    inputPeriods.assign (inputLength, {});
    outputPowers.assign ((size_t) (longestWindow + moveInterval + 1), 0.0f);
    marks.assign (32, {});

    noteSpell = samples (noteSpellSeconds);
    knobSpell = samples (knobSpellSeconds);
    enoughSamples = samples (enoughSeconds);
    limitedSamples = samples (limitedSeconds);
    overloadSamples = samples (overloadSeconds);
    fastCoefficient = onePole (rate, fastSeconds);
    slowCoefficient = onePole (rate, slowSeconds);
    envelopeCoefficient = onePole (rate, envelopeSeconds);
    releaseCoefficient = onePole (rate, releaseSeconds);
    boostReleaseCoefficient = onePole (rate / moveInterval, boostReleaseSeconds);
    gainCoefficient = onePole (rate / updateInterval, gainSeconds);
    steepCoefficient = onePole (rate, steepSeconds);
    peakFall = (float) std::pow (10.0, -0.1 * peakFallDbPerSecond / rate);
    forgetting = std::pow (1.0 - 1.0 / (rate * forgetSeconds), (double) moveInterval);
    span.prepare (noteSpell);
    for (auto* m : { &inputEnvelope, &aheadEnvelope, &outputEnvelope, &aheadPeaks, &outputPeaks })
        m->prepare (longestWindow + changeLead);
    reset();
}

void ShiftLevelMatch::reset() noexcept
{
    std::fill (inputPowers.begin(), inputPowers.end(), 0.0f);
    std::fill (outputPowers.begin(), outputPowers.end(), 0.0f);
    carrierPeriod = rate / defaultFrequency;
    pitchRatio = 1.0;
    playing = { (float) std::min<double> (carrierPeriod, longestWindow), (float) std::min<double> (carrierPeriod, longestWindow) };
    std::fill (inputPeriods.begin(), inputPeriods.end(), playing);
    writeIndex = outputIndex = 0;
    inputCount = outputCount = 0;
    markHead = markCount = 0;
    untilUpdate = 0;
    untilRefresh = refreshInterval;
    fastIn1 = fastIn = slowIn1 = slowIn = 0.0f;
    span.clear();
    untilMove = 0;
    resting = false;
    lastKnobMark = -1;
    longestPeriod = 0.0f;
    spanned = playing.in;
    shortEnvelope = longEnvelope = {};
    clearPeakEnvelopes();
    envelopeIn = envelopeAhead = envelopeOut = 0.0f;
    changeLimit = 1.0e30f;
    lateOutputEnvelope = 0.0f;
    limit = limitGain = 1.0e30f;
    envelopeRatio = 1.0f;
    sumIn = sumOut = stepIn = stepOut = 0.0;
    spellLeft = overloadLeft = summed = 0;
    loudCount = limitedSamples;
    inputPeak = followed = beforeFall = 0.0f;
    loud = shortEngaged = false;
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

void ShiftLevelMatch::knobsMoved (int ahead, bool keptAtNewSetting, double newPitchRatio) noexcept
{
    const Mark mark { inputCount + ahead + delay - knobLead, knobSpell, keptAtNewSetting ? 1 : 0 };
    addMark (mark);
    lastKnobMark = std::max (lastKnobMark, mark.time);
    if (std::isfinite (newPitchRatio) && newPitchRatio > 0.0)
        pitchRatio = newPitchRatio;
    playing.out = (float) std::min<double> (carrierPeriod / pitchRatio, longestWindow);
}

void ShiftLevelMatch::carrierSounds (double lowestHz) noexcept
{
    if (! (lowestHz > 0.0) || ! std::isfinite (lowestHz))
        return;
    carrierPeriod = rate / std::clamp (lowestHz, lowestFrequency, 0.5 * rate);
    playing = { (float) std::min<double> (carrierPeriod, longestWindow), (float) std::min<double> (carrierPeriod / pitchRatio, longestWindow) };
}

void ShiftLevelMatch::takeInput (const float* const* channelData, int channels, int start, int count) noexcept
{
    const auto size = (int) inputPowers.size();
    for (int i = start; i < start + count && size > 0; ++i)
    {
        inputPowers[(size_t) writeIndex] = power (channelData, channels, i);
        inputPeriods[(size_t) writeIndex] = playing;
        writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
        ++inputCount;
    }
}

int ShiftLevelMatch::wholePeriods (float spanSamples, float period) const noexcept
{
    const auto periods = std::ceil (spanSamples / period - 1.0e-3f);
    return std::clamp ((int) std::lround (periods * period), 1, longestWindow);
}

void ShiftLevelMatch::clearPeakEnvelopes() noexcept
{
    for (auto* m : { &inputEnvelope, &aheadEnvelope, &outputEnvelope, &aheadPeaks, &outputPeaks })
        m->clear();
}

void ShiftLevelMatch::advance (Envelope& e, float spanSamples, Periods periods, int readIndex, int aheadIndex, bool refresh, bool aligned) noexcept
{
    // The lengths change only with the notes and the knobs.
    if (spanSamples != e.span || periods.in != e.periods.in || periods.out != e.periods.out)
    {
        e.span = spanSamples;
        e.periods = periods;
        e.inputLength = wholePeriods (spanSamples, periods.in);
        e.outputLength = wholePeriods (spanSamples, periods.out);
        e.inputScale = 1.0 / e.inputLength;
        e.outputScale = 1.0 / e.outputLength;
    }
    if (aligned)
        e.in.advance (inputPowers, readIndex, moveInterval, e.inputLength);
    e.ahead.advance (inputPowers, aheadIndex, moveInterval, e.inputLength);
    e.out.advance (outputPowers, outputIndex, moveInterval, e.outputLength);
    if (refresh)
    {
        if (aligned)
            e.in.refresh (inputPowers, readIndex);
        e.ahead.refresh (inputPowers, aheadIndex);
        e.out.refresh (outputPowers, outputIndex);
    }
    if (aligned)
        e.meanIn = (float) (e.in.sum * e.inputScale) + powerFloor;
    e.meanAhead = (float) (e.ahead.sum * e.inputScale) + powerFloor;
    e.meanOut = (float) (e.out.sum * e.outputScale) + powerFloor;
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

    // The peak envelopes run from here to where the limit after a change lets go.
    if (spellLeft == 0 && loudCount >= limitedSamples)
    {
        clearPeakEnvelopes();
        envelopeIn = fastIn;
        envelopeAhead = shortEnvelope.meanAhead;
        envelopeOut = lateOutputEnvelope = shortEnvelope.meanOut;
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
        // The sums' terms carry the weight of the input's level, that of silence too.
        const auto floor = (double) powerFloor * std::sqrt ((double) powerFloor) * enoughSamples;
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
    int aheadIndex = wrap (readIndex + lead), changeIndex = wrap (readIndex + changeLead), warningIndex = wrap (readIndex + warning);
    const auto outputSize = (int) outputPowers.size();

    for (int i = start; i < start + count; ++i)
    {
        const auto in = inputPowers[(size_t) readIndex], ahead = inputPowers[(size_t) changeIndex];
        const auto coming = inputPowers[(size_t) warningIndex];
        const auto periods = inputPeriods[(size_t) readIndex];
        const auto out = power (channelData, channels, i);
        outputPowers[(size_t) outputIndex] = out;

        // The envelopes over whole periods, as long as the longest period around, move
        // on every moveInterval samples. Where the shifter keeps the level and no knob
        // move is on its way, nothing needs them: they stand still, and are summed
        // afresh from the rings when a knob move comes.
        auto moved = false;
        if (levelKept && spellLeft == 0 && outputCount > lastKnobMark)
            resting = true;
        else
        {
            if (resting)
            {
                resting = false;
                shortEnvelope = longEnvelope = {};
                span.clear();
                untilMove = 0;
                limit = limitGain = 1.0e30f;
                shortEngaged = false;
            }
            longestPeriod = std::max ({ longestPeriod, periods.in, periods.out });
            if (--untilMove <= 0)
            {
                untilMove = moveInterval;
                moved = true;
                spanned = span.push (longestPeriod, outputCount, noteSpell);
                longestPeriod = 0.0f;
                untilRefresh -= moveInterval;
                const auto refresh = untilRefresh <= 0;
                if (refresh)
                    untilRefresh = refreshInterval;
                advance (shortEnvelope, std::max (spanned, (float) shortWindow), periods, readIndex, aheadIndex, refresh, false);
                advance (longEnvelope, std::max (spanned, (float) longWindow), periods, readIndex, aheadIndex, refresh, true);
            }
        }

        readIndex = readIndex + 1 == size ? 0 : readIndex + 1;
        aheadIndex = aheadIndex + 1 == size ? 0 : aheadIndex + 1;
        changeIndex = changeIndex + 1 == size ? 0 : changeIndex + 1;
        warningIndex = warningIndex + 1 == size ? 0 : warningIndex + 1;
        outputIndex = outputIndex + 1 == outputSize ? 0 : outputIndex + 1;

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

            // The limit on boosts: at once down, over boostReleaseSeconds up again. Over
            // the short windows it allows a held note's wobble; once it has caught a
            // change of sound, it holds the output tighter, until the sound comes back.
            if (moved)
            {
                const auto shortRatio = shortEnvelope.meanAhead / shortEnvelope.meanOut;
                const auto excess = gain * gain / shortRatio;
                shortEngaged = excess > shortAllowance || (shortEngaged && excess > changedAllowance);
                const auto allowed = std::min ((shortEngaged ? changedAllowance : shortAllowance) * shortRatio,
                                               longAllowance * longEnvelope.meanAhead / longEnvelope.meanOut);
                limit = allowed < limit ? allowed : limit + boostReleaseCoefficient * (allowed - limit);
                limitGain = std::sqrt (limit);
            }

            if (changing)
            {
                // After a change: the largest power over the longest period around,
                // which rises with the output at once and holds over a period.
                const auto window = (int) spanned;
                envelopeIn += envelopeCoefficient * (in - envelopeIn);
                envelopeAhead += envelopeCoefficient * (ahead - envelopeAhead);
                envelopeOut += envelopeCoefficient * (out - envelopeOut);
                const auto ofOutput = outputEnvelope.push (envelopeOut, outputCount, window) + powerFloor;
                envelopeRatio = (inputEnvelope.push (envelopeIn, outputCount, window) + powerFloor) / ofOutput;
                const auto envelopes = (aheadEnvelope.push (envelopeAhead, outputCount, window + changeLead) + powerFloor) / ofOutput;
                const auto peaks = peakAllowance * (aheadPeaks.push (ahead, outputCount, window + changeLead) + powerFloor)
                                   / (outputPeaks.push (out, outputCount, window) + powerFloor);
                const auto changeAllowed = std::min (envelopes, peaks);
                changeLimit = changeAllowed < changeLimit ? changeAllowed : changeLimit + releaseCoefficient * (changeAllowed - changeLimit);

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
                    sumIn = sumOut = stepIn = stepOut = 0.0;
                    summed = 0;
                    loudCount = levelKept ? limitedSamples : 0;
                }
            }
            else if (! levelKept && loudCount >= enoughSamples)
            {
                stepIn += in;
                stepOut += out;
                if (moved)
                {
                    // Only what the limit leaves alone, and what the shifter alone makes
                    // louder than the input, once the sums span a period of the note: a
                    // sound the shifter loses much less of than the note's vowels does not
                    // drag their gain down. Each moment weighs as loud as the input is, so
                    // that the loud sounds, which a listener follows, are the ones matched.
                    const auto boosted = gain * gain * longEnvelope.meanOut;
                    summed += moveInterval;
                    if (summed <= longEnvelope.out.length || gain <= 1.0f || boosted <= longAllowance * longEnvelope.meanIn
                        || longEnvelope.meanOut > longAllowance * longEnvelope.meanIn)
                    {
                        const auto weight = std::sqrt ((double) longEnvelope.meanIn);
                        sumIn = sumIn * forgetting + weight * stepIn;
                        sumOut = sumOut * forgetting + weight * stepOut;
                    }
                    stepIn = stepOut = 0.0;
                }
            }

            if (--untilUpdate <= 0)
            {
                untilUpdate = updateInterval;
                updateGain();
            }
        }

        // The limits: after a change, the peak envelopes (which may take the output
        // under the shifter's own level, and which the envelopes over whole periods,
        // full of the last note and the shifter's early onset, would hold too low);
        // otherwise a boost, the envelopes over whole periods.
        auto g = gain;
        if (overloadLeft == 0)
        {
            if (changing)
            {
                if (g * g > changeLimit)
                    g = std::sqrt (changeLimit);
            }
            else if (g > 1.0f && g > limitGain)
                g = std::max (1.0f, limitGain);
            gain += step;
        }
        if (out >= powerCap)
            g = std::min (g, 1.0f);

        for (int c = 0; c < channels; ++c)
            channelData[c][i] *= g;
        ++outputCount;
    }
}
