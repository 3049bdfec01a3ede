#include "RubberBandLiveShifter.h"

#include "ShiftPipeline.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <system_error>
#include <thread>
#include <mutex>
#include <vector>

namespace zorvel
{
using RubberBand::RubberBandStretcher;

namespace
{
constexpr size_t shifterBlock = ShiftPipeline::blockSize;
constexpr size_t minimumRate = 8000;
constexpr size_t maximumRate = 192000;
constexpr double minimumPitch = ShiftPipeline::minimumPitch;
constexpr double maximumPitch = ShiftPipeline::maximumPitch;

RubberBandStretcher::Options engineOptions (RubberBandLiveShifter::Options options)
{
    // R3 with the short window is the lowest-delay engine that supports a
    // separate formant scale. The pitch scale of the engine itself stays at 1: it
    // only stretches, so its internal resampler (whose ratio glides, and whose
    // tables grow, when the pitch moves) never runs.
    RubberBandStretcher::Options o = RubberBandStretcher::OptionProcessRealTime
                                   | RubberBandStretcher::OptionEngineFiner
                                   | RubberBandStretcher::OptionPitchHighQuality
                                   | RubberBandStretcher::OptionThreadingNever;

    o |= (options & RubberBandLiveShifter::OptionWindowMedium) != 0 ? RubberBandStretcher::OptionWindowStandard
                                                                     : RubberBandStretcher::OptionWindowShort;
    if ((options & RubberBandLiveShifter::OptionChannelsTogether) != 0)
        o |= RubberBandStretcher::OptionChannelsTogether;
    return o;
}

// Offsets between the frame mapping and a click's energy centroid are measured
// at these pitches [semitones] first; where two neighbours differ by more than a
// millisecond, pitches between them are measured too (the stretcher's transient
// placement jumps at some ratios, by 2.8 ms at a ratio of 0.5 at 96 kHz). Between
// measured pitches the offset is interpolated linearly.
constexpr std::array<double, 17> firstPitches { -24.0, -18.0, -12.0, -9.0, -6.0, -3.0, 0.0, 3.0, 6.0, 9.0, 12.0, 14.0, 16.0, 18.0, 20.0, 22.0, 24.0 };
constexpr size_t mostPitches = 48;

/** Measured timing of the engine at one sample rate. */
struct DelayProfile
{
    /** Measured pitches [semitones], rising. */
    std::array<double, mostPitches> semitones {};
    /** Where a click's energy comes out relative to the frame mapping at each [output samples]. */
    std::array<double, mostPitches> centroidOffsets {};
    size_t pitches = 0;
    /** Fixed total delay of the adapter. */
    size_t startDelay = 0;

    double centroidOffset (double pitch) const
    {
        const double s = std::clamp (12.0 * std::log2 (pitch), semitones[0], semitones[pitches - 1]);
        size_t i = 0;
        while (i + 2 < pitches && s > semitones[i + 1])
            ++i;
        const double t = (s - semitones[i]) / (semitones[i + 1] - semitones[i]);
        return centroidOffsets[i] * (1.0 - t) + centroidOffsets[i + 1] * t;
    }
};

/** Where the energy of clicks comes out, relative to the frame mapping, at one
    steady pitch [output samples], and the largest offset plus lag of the output
    behind the input met on the way. */
struct ClickMeasurement
{
    double centroidOffset = 0.0;
    double largestOffsetPlusLag = 0.0;
    int clicks = 0;
};

/** k-th term of the van der Corput sequence in base 2: 0, 1/2, 1/4, 3/4, 1/8, ...
    The first 2^j terms cover [0, 1) evenly. */
double vanDerCorput (unsigned k)
{
    double result = 0.0, weight = 0.5;
    for (; k != 0; k >>= 1, weight *= 0.5)
        if ((k & 1u) != 0)
            result += weight;
    return result;
}

/** A click's output moves by up to a few milliseconds with the click's phase
    against the stretcher's frames (a sawtooth or a jump between two frames), so
    each click sits at a whole number of hop periods plus a van der Corput fraction
    of one: after 2^j clicks the phases cover a period evenly. Clicks are added
    until the mean over 2^j of them differs from the mean over half as many by at
    most `tolerance` samples, or `maximumClicks` are in. */
ClickMeasurement measureClicks (ShiftPipeline& pipeline, double pitch, double tolerance, int maximumClicks)
{
    const int frame = pipeline.getFrameLength();
    const auto mask = pipeline.getRingSize() - 1;
    std::vector<float> in (shifterBlock, 0.0f);
    const float* inPtr[1] = { in.data() };

    pipeline.reset();
    pipeline.setPitch (pitch);
    pipeline.setFormant (1.0);

    // Settle on silence; the frame starts then advance by the hop.
    const int settleBlocks = frame / (int) shifterBlock + 2;
    std::int64_t hop = 0, previousStart = -1;
    for (int b = 0; b < settleBlocks + 4; ++b)
    {
        pipeline.process (inPtr);
        const auto frameStart = pipeline.nextFrameStart();
        if (b >= settleBlocks && previousStart >= 0 && frameStart > previousStart)
            hop = std::gcd (hop, frameStart - previousStart);
        previousStart = frameStart;
    }
    const double period = double (std::max<std::int64_t> (hop, 1)) * pipeline.getInputStep();

    // Far enough apart that neither the stretcher's transient detection, which
    // remembers the frames around a click (frames span frame * min(p, 1) input
    // samples), nor the responses (about a frame of output) see two clicks.
    const double reach = std::max (1.75 * double (frame) * pipeline.getInputStep(), 1.25 * double (frame));
    const double slotsApart = std::ceil (reach / period);
    const double origin = double (pipeline.getInputCount());
    std::vector<double> slots; // click k sits at origin + (slots[k] + vanDerCorput (k)) * period
    const auto clickAt = [&] (int k) { return (std::int64_t) std::llround (origin + (slots[(size_t) k] + vanDerCorput ((unsigned) k)) * period); };
    const double spacing = slotsApart * period;

    // The output of the click at t lies within half a spacing of t + offset, and
    // is all out once the input is that far past it, plus the lag.
    const auto outStart = pipeline.getOutputCount();
    std::vector<float> out;
    out.reserve ((size_t) ((maximumClicks + 2) * spacing) + (size_t) (4 * frame));
    std::vector<double> delays;
    ClickMeasurement result;
    int injected = 0, wanted = 4;
    double offset = 0.0;

    while ((int) delays.size() < wanted)
    {
        const auto from = pipeline.getInputCount();
        std::fill (in.begin(), in.end(), 0.0f);
        while ((int) slots.size() < wanted)
        {
            // The next click a spacing after the last, or in the next block if
            // the decision to add it came later.
            const double earliest = std::ceil ((double (from) - origin) / period);
            slots.push_back (std::max (slots.empty() ? earliest : slots.back() + slotsApart, earliest));
        }
        for (int k = injected; k < wanted; ++k)
        {
            const auto t = clickAt (k);
            if (t >= from + (std::int64_t) shifterBlock)
                break;
            in[(size_t) std::max<std::int64_t> (0, t - from)] = 1.0f;
            injected = k + 1;
        }

        const auto before = pipeline.getOutputCount();
        pipeline.process (inPtr);
        for (auto i = before; i < pipeline.getOutputCount(); ++i)
            out.push_back (pipeline.ringChannel (0)[(size_t) (i & mask)]);

        offset = pipeline.contentOffset();
        const double lag = double (pipeline.getInputCount() - pipeline.getOutputCount());
        result.largestOffsetPlusLag = std::max (result.largestOffsetPlusLag, offset + lag);

        // Centroids of the clicks whose output is complete.
        while ((int) delays.size() < injected)
        {
            const double expected = double (clickAt ((int) delays.size())) + offset - double (outStart);
            if (expected + spacing / 2.0 > (double) out.size())
                break;
            double energy = 0.0, moment = 0.0;
            for (auto i = (size_t) std::max (0.0, expected - spacing / 2.0); i < (size_t) (expected + spacing / 2.0); ++i)
            {
                const double e = double (out[i]) * double (out[i]);
                energy += e;
                moment += e * double (i);
            }
            delays.push_back (energy > 0.0 ? moment / energy - expected : 0.0);

            const auto n = delays.size();
            if ((int) n == wanted && wanted < maximumClicks)
            {
                const auto mean = [&] (size_t count) { return std::accumulate (delays.begin(), delays.begin() + (std::ptrdiff_t) count, 0.0) / double (count); };
                if (std::abs (mean (n) - mean (n / 2)) > tolerance)
                    wanted *= 2;
            }
        }
    }

    result.centroidOffset = std::accumulate (delays.begin(), delays.end(), 0.0) / double (delays.size());
    result.clicks = (int) delays.size();
    return result;
}

/** Measures clicks at each of `pitches` [semitones], on up to four threads, each
    with its own stretcher, so that a host's preparation at a new rate waits a
    fraction of a second. Each thread takes the next pitch not yet taken, the
    dearest (the highest) first. */
std::vector<ClickMeasurement> measureAll (size_t rate, RubberBandStretcher::Options options, const std::vector<double>& pitches)
{
    std::vector<ClickMeasurement> measured (pitches.size());
    std::atomic<size_t> next { 0 };
    const auto measureSome = [&]
    {
        ShiftPipeline pipeline (rate, 1, options);
        for (auto taken = next++; taken < pitches.size(); taken = next++)
        {
            const auto g = pitches.size() - 1 - taken;
            if (pitches[g] != 0.0) // at a ratio of 1 the stretcher passes a click through unchanged
                measured[g] = measureClicks (pipeline, std::exp2 (pitches[g] / 12.0), 2.0e-4 * double (rate), 8);
        }
    };

    std::vector<std::thread> threads;
    try
    {
        for (auto w = std::min<size_t> (std::clamp (std::thread::hardware_concurrency(), 1u, 4u), pitches.size()); w > 1; --w)
            threads.emplace_back (measureSome);
    }
    catch (const std::system_error&)
    {
        // Fewer threads: the ones running and this one share the work.
    }
    measureSome();
    for (auto& t : threads)
        t.join();
    return measured;
}

DelayProfile measureProfile (size_t rate, RubberBandStretcher::Options options)
{
    std::vector<std::pair<double, ClickMeasurement>> points;
    std::vector<double> todo (firstPitches.begin(), firstPitches.end());
    double jump = 1.0e-3 * double (rate);

    while (! todo.empty())
    {
        const auto measured = measureAll (rate, options, todo);
        for (size_t i = 0; i < todo.size(); ++i)
            points.emplace_back (todo[i], measured[i]);
        std::sort (points.begin(), points.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

        // Between neighbours that differ by more than `jump`, the pitches a quarter
        // of the way apart: each round narrows such a gap fourfold. A steep but
        // steady slope stops being refined as the threshold doubles, a step in
        // the offset does not.
        todo.clear();
        for (size_t i = 0; i + 1 < points.size() && points.size() + todo.size() + 3 <= mostPitches; ++i)
        {
            const auto from = points[i].first, to = points[i + 1].first;
            if (to - from > 0.2 && std::abs (points[i + 1].second.centroidOffset - points[i].second.centroidOffset) > jump)
                for (const double f : { 0.25, 0.5, 0.75 })
                    todo.push_back (from + f * (to - from));
        }
        jump *= 2.0;
    }

    DelayProfile profile;
    double largest = 0.0;
    for (const auto& [semitones, measured] : points)
    {
        profile.semitones[profile.pitches] = semitones;
        profile.centroidOffsets[profile.pitches] = measured.centroidOffset;
        ++profile.pitches;
        largest = std::max (largest, measured.largestOffsetPlusLag + measured.centroidOffset);
    }

    // Close to a pitch of 1 the stretcher can hold almost a whole frame ahead of
    // its next hop; the resamplers' kernels reach 17 samples either way.
    const auto frame = (double) RubberBandStretcher (rate, 1, options).getSamplesRequired();
    largest = std::max (largest, frame + 40.0 + std::max (0.0, profile.centroidOffset (1.06)));
    const double margin = 64.0 + frame / 32.0;
    profile.startDelay = (size_t) std::ceil (largest + margin);
    return profile;
}

/** One profile per sample rate and option set, measured once per process. */
const DelayProfile& profileFor (size_t rate, RubberBandStretcher::Options options)
{
    static std::mutex lock;
    static std::map<std::pair<size_t, int>, DelayProfile> profiles;

    const std::lock_guard<std::mutex> guard (lock);
    const auto key = std::make_pair (rate, int (options));
    auto found = profiles.find (key);
    if (found == profiles.end())
        found = profiles.emplace (key, measureProfile (rate, options)).first;
    return found->second;
}
} // namespace

struct RubberBandLiveShifter::Impl
{
    Impl (size_t sampleRate, size_t channelCount, Options options)
        : rate (std::clamp (sampleRate, minimumRate, maximumRate)),
          channels (std::max<size_t> (1, channelCount)),
          stretcherOptions (engineOptions (options)),
          profile (profileFor (rate, stretcherOptions)),
          pipeline (rate, channels, stretcherOptions)
    {
        fadeLength = std::clamp ((int) std::lround (0.005 * double (rate)), 32, 1024);
        fade.resize ((size_t) fadeLength);
        for (int i = 0; i < fadeLength; ++i)
            fade[(size_t) i] = float (0.5 - 0.5 * std::cos (3.14159265358979323846 * (i + 0.5) / fadeLength));
        clear();
    }

    void clear()
    {
        pipeline.reset();
        outputCount = 0;
        distance = 0;
        fading = pending = false;
        starting = true;
        underruns = shortfalls = 0;
    }

    double relativeFormant() const
    {
        if (formantScale > 0.0)
            return formantScale;
        return formantPreserved ? 1.0 / pipeline.getPitch() : 1.0;
    }

    void shift (const float* const* input, float* const* output)
    {
        pipeline.setPitch (pitchScale);
        pipeline.setFormant (relativeFormant());

        const auto writtenBefore = pipeline.getOutputCount();
        pipeline.process (input);

        const double offset = pipeline.contentOffset() + profile.centroidOffset (pipeline.getPitch());
        const double target = double (profile.startDelay) - offset;
        plan (target, writtenBefore);
        render (output);
        outputCount += (std::int64_t) shifterBlock;
    }

    /** Decides the read distance that puts newly entering content at the start
        delay. A change is made where the output written from this block on begins,
        so what was written before keeps the distance it was written for. */
    void plan (double target, std::int64_t writtenBefore)
    {
        const auto wanted = (std::int64_t) std::lround (target);

        if (starting)
        {
            distance = wanted;
            starting = false;
            return;
        }

        const auto settled = fading ? fadeTo : distance;
        if (std::abs (wanted - settled) < changeThreshold)
        {
            pending = false;
            return;
        }

        if (! pending)
        {
            pending = true;
            pendingStart = writtenBefore + settled;
        }
        pendingDistance = wanted;
    }

    /** Read distances that keep this block's reads within written, unexpired output. */
    std::int64_t lowestDistance() const
    {
        return outputCount + (std::int64_t) shifterBlock - pipeline.getOutputCount();
    }

    std::int64_t highestDistance() const
    {
        return outputCount - pipeline.getOutputCount() + pipeline.getRingSize() - 4 * (std::int64_t) shifterBlock;
    }

    void render (float* const* output)
    {
        const auto low = lowestDistance();
        const auto high = highestDistance();
        const auto mask = pipeline.getRingSize() - 1;
        const auto written = pipeline.getOutputCount();
        bool lacking = false;

        const auto read = [&] (int c, std::int64_t index) -> float
        {
            if (index >= written)
            {
                lacking = true;
                return 0.0f;
            }
            return pipeline.ringChannel (c)[(size_t) (index & mask)];
        };

        // The queue would run dry at the current distance: move now.
        if (! fading && distance < low)
        {
            pendingDistance = pending ? std::max (pendingDistance, low) : low;
            pending = true;
            pendingStart = outputCount;
        }

        for (int i = 0; i < (int) shifterBlock;)
        {
            const auto t = outputCount + i;

            if (! fading && pending && t >= pendingStart)
            {
                const auto to = std::clamp (pendingDistance, low, high);
                pending = to != pendingDistance;
                if (pending)
                {
                    ++shortfalls;
                    pendingStart = t + fadeLength;
                }
                if (to != distance)
                {
                    fading = true;
                    fadeFrom = distance;
                    fadeTo = to;
                    fadePosition = 0;
                }
            }

            if (fading)
            {
                const auto n = std::min ((int) shifterBlock - i, fadeLength - fadePosition);
                for (int c = 0; c < (int) channels; ++c)
                    for (int j = 0; j < n; ++j)
                    {
                        const float w = fade[(size_t) (fadePosition + j)];
                        const auto index = t + j;
                        output[c][i + j] = (1.0f - w) * read (c, index - fadeFrom) + w * read (c, index - fadeTo);
                    }
                fadePosition += n;
                i += n;
                if (fadePosition == fadeLength)
                {
                    fading = false;
                    distance = fadeTo;
                }
                continue;
            }

            // A plain run up to the next planned change or the end of the block.
            auto n = (int) shifterBlock - i;
            if (pending && pendingStart > t)
                n = (int) std::min<std::int64_t> (n, pendingStart - t);
            else if (pending)
                n = std::min (n, 1);

            const auto first = t - distance;
            if (first + n <= written && first >= written - pipeline.getRingSize())
            {
                const auto position = first & mask;
                const auto part = (int) std::min<std::int64_t> (n, pipeline.getRingSize() - position);
                for (int c = 0; c < (int) channels; ++c)
                {
                    std::memcpy (output[c] + i, pipeline.ringChannel (c) + position, (size_t) part * sizeof (float));
                    std::memcpy (output[c] + i + part, pipeline.ringChannel (c), (size_t) (n - part) * sizeof (float));
                }
            }
            else
            {
                for (int c = 0; c < (int) channels; ++c)
                    for (int j = 0; j < n; ++j)
                        output[c][i + j] = first + j < 0 ? 0.0f : read (c, first + j);
            }
            i += n;
        }

        if (lacking)
            ++underruns;
    }

    static constexpr std::int64_t changeThreshold = 2;

    const size_t rate;
    const size_t channels;
    const RubberBandStretcher::Options stretcherOptions;
    const DelayProfile& profile;
    ShiftPipeline pipeline;

    std::vector<float> fade;
    int fadeLength = 0;

    std::int64_t outputCount = 0;
    std::int64_t distance = 0;
    bool starting = true;
    bool fading = false;
    std::int64_t fadeFrom = 0, fadeTo = 0;
    int fadePosition = 0;
    bool pending = false;
    std::int64_t pendingStart = 0, pendingDistance = 0;
    size_t underruns = 0, shortfalls = 0;

    double pitchScale = 1.0;
    double formantScale = 0.0;
    bool formantPreserved = false;
};

RubberBandLiveShifter::RubberBandLiveShifter (size_t sampleRate, size_t channels, Options options)
    : impl (std::make_unique<Impl> (sampleRate, channels, options))
{
    impl->formantPreserved = (options & OptionFormantPreserved) != 0;
}

RubberBandLiveShifter::~RubberBandLiveShifter() = default;

void RubberBandLiveShifter::reset()
{
    impl->clear();
}

void RubberBandLiveShifter::setPitchScale (double scale)
{
    if (std::isfinite (scale) && scale > 0.0)
        impl->pitchScale = std::clamp (scale, minimumPitch, maximumPitch);
}

void RubberBandLiveShifter::setFormantScale (double scale)
{
    if (std::isfinite (scale) && scale >= 0.0)
        impl->formantScale = scale;
}

double RubberBandLiveShifter::getPitchScale() const { return impl->pitchScale; }

double RubberBandLiveShifter::getFormantScale() const { return impl->formantScale; }

void RubberBandLiveShifter::setFormantOption (Options options)
{
    impl->formantPreserved = (options & OptionFormantPreserved) != 0;
}

size_t RubberBandLiveShifter::getStartDelay() const { return impl->profile.startDelay; }

size_t RubberBandLiveShifter::getChannelCount() const { return impl->channels; }

size_t RubberBandLiveShifter::getBlockSize() const { return shifterBlock; }

void RubberBandLiveShifter::shift (const float* const* input, float* const* output)
{
    impl->shift (input, output);
}

size_t RubberBandLiveShifter::getUnderrunCount() const { return impl->underruns; }

size_t RubberBandLiveShifter::getShortfallCount() const { return impl->shortfalls; }

} // namespace zorvel
