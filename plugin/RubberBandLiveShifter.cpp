#include "RubberBandLiveShifter.h"

#if ZORVEL_LIVE_SHIFTER_ADAPTER

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace RubberBand
{

namespace
{
constexpr size_t shifterBlock = 512;
constexpr size_t minimumRate = 8000;
constexpr size_t maximumRate = 192000;

// The engine's output delay is measured on a grid of pitch scales, a third
// of an octave apart from two octaves down to two octaves up, and interpolated
// linearly in log2(pitch) between grid points.
constexpr int gridStepsPerOctave = 3;
constexpr int gridOctaves = 2;
constexpr int gridPoints = 2 * gridOctaves * gridStepsPerOctave + 1;

RubberBandStretcher::Options engineOptions (RubberBandLiveShifter::Options options)
{
    // R3 with the short window is the lowest-delay engine that supports a
    // separate formant scale. "High quality" pitch mode resamples before the
    // stretch when shifting down and after it when shifting up, which keeps both
    // the delay and the burstiness of the output lowest over the whole range.
    RubberBandStretcher::Options o = RubberBandStretcher::OptionProcessRealTime
                                   | RubberBandStretcher::OptionEngineFiner
                                   | RubberBandStretcher::OptionPitchHighQuality
                                   | RubberBandStretcher::OptionThreadingNever;

    o |= (options & RubberBandLiveShifter::OptionWindowMedium) != 0 ? RubberBandStretcher::OptionWindowStandard
                                                                     : RubberBandStretcher::OptionWindowShort;
    if ((options & RubberBandLiveShifter::OptionFormantPreserved) != 0)
        o |= RubberBandStretcher::OptionFormantPreserved;
    if ((options & RubberBandLiveShifter::OptionChannelsTogether) != 0)
        o |= RubberBandStretcher::OptionChannelsTogether;
    return o;
}

double gridPitch (int index)
{
    return std::pow (2.0, double (index - gridOctaves * gridStepsPerOctave) / double (gridStepsPerOctave));
}

/** Measured timing of the engine at one sample rate. */
struct DelayProfile
{
    /** Centroid of a click's output minus the click's input index, per grid point. */
    std::array<double, gridPoints> offsets {};
    /** Largest shortfall of output behind input over all grid points. */
    double maximumLag = 0.0;
    /** Fixed total delay of the adapter. */
    size_t startDelay = 0;
};

/** Runs clicks through a mono engine at each grid pitch and records where
    their energy comes out and how far the output falls behind the input. The
    response of a pitch-shifted click depends a little on where it falls in the
    engine's analysis frames, so four clicks a quarter block apart are averaged,
    all well after the engine's start-up. */
DelayProfile measureProfile (size_t rate, RubberBandStretcher::Options options)
{
    DelayProfile profile;
    RubberBandStretcher engine (rate, 1, options | RubberBandStretcher::OptionFormantPreserved);
    engine.setMaxProcessSize (shifterBlock);

    const auto pad = std::max<size_t> (engine.getPreferredStartPad(), shifterBlock);
    const size_t spacing = (4 * pad + shifterBlock - 1) / shifterBlock * shifterBlock;
    constexpr size_t clicks = 4;
    std::array<size_t, clicks> clickAt {};
    for (size_t j = 0; j < clicks; ++j)
        clickAt[j] = 4 * pad + j * spacing + j * (shifterBlock / clicks);
    const size_t listenUntil = clickAt.back() + spacing;

    std::vector<float> in (shifterBlock), out (listenUntil + 8192, 0.0f);
    double maxOffset = -1.0e9;

    for (int g = 0; g < gridPoints; ++g)
    {
        engine.reset();
        engine.setPitchScale (gridPitch (g));
        engine.setFormantScale (1.0);

        size_t fed = 0, produced = 0;
        double lag = 0.0;

        while (produced < listenUntil && fed < listenUntil + 64 * shifterBlock)
        {
            std::fill (in.begin(), in.end(), 0.0f);
            for (const auto t : clickAt)
                if (t >= fed && t < fed + shifterBlock)
                    in[t - fed] = 1.0f;

            const float* inPtr = in.data();
            engine.process (&inPtr, shifterBlock, false);
            fed += shifterBlock;

            for (int av = engine.available(); av > 0; av = engine.available())
            {
                float* outPtr = out.data() + produced;
                const auto room = out.size() - produced;
                const auto got = engine.retrieve (&outPtr, std::min<size_t> (size_t (av), room));
                produced += got;
                if (got == 0 || produced == out.size())
                    break;
            }

            lag = std::max (lag, double (fed) - double (produced));
        }

        // Each click's energy centroid, in a window around where it is expected;
        // the second pass centres the windows on the first pass's estimate.
        double offset = 0.0;
        for (int pass = 0; pass < 2; ++pass)
        {
            double sum = 0.0;
            for (const auto t : clickAt)
            {
                const auto centre = double (t) + offset;
                const auto from = (size_t) std::max (0.0, centre - double (spacing) / 2.0);
                const auto to = std::min (produced, (size_t) std::max (0.0, centre + double (spacing) / 2.0));
                double energy = 0.0, moment = 0.0;
                for (auto i = from; i < to; ++i)
                {
                    const double e = double (out[i]) * double (out[i]);
                    energy += e;
                    moment += e * double (i);
                }
                sum += energy > 0.0 ? moment / energy - double (t) : 0.0;
            }
            offset = sum / double (clicks);
        }

        profile.offsets[(size_t) g] = offset;
        maxOffset = std::max (maxOffset, offset);
        profile.maximumLag = std::max (profile.maximumLag, lag);
    }

    // Pitch sweeps make the engine's output lag wander a little beyond the
    // steady values measured above; the margin keeps the queue from running dry.
    const double margin = std::max (128.0, profile.maximumLag / 16.0);
    profile.startDelay = (size_t) std::ceil (std::max (0.0, maxOffset) + profile.maximumLag + margin);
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
          engine (rate, channels, stretcherOptions)
    {
        engine.setMaxProcessSize (shifterBlock);

        capacity = 2 * profile.startDelay + 16 * shifterBlock;
        queue.assign (channels, std::vector<float> (capacity, 0.0f));
        discard.assign (channels, std::vector<float> (2048, 0.0f));
        pointers.assign (channels, nullptr);

        primeEngine();
        clear();
    }

    /** The engine's resampler grows its phase tables the first time a ratio
        needs a larger table than any before; running it once at both ends of
        the pitch range here keeps that growth out of the audio thread. */
    void primeEngine()
    {
        std::vector<std::vector<float>> silence (channels, std::vector<float> (shifterBlock, 0.0f));
        std::vector<const float*> in (channels);
        for (size_t c = 0; c < channels; ++c)
            in[c] = silence[c].data();

        for (const double scale : { gridPitch (gridPoints - 1), gridPitch (0), gridPitch (gridPoints - 2), gridPitch (1) })
        {
            engine.reset();
            engine.setPitchScale (scale);
            engine.setFormantOption (RubberBandStretcher::OptionFormantPreserved);
            engine.setFormantScale (1.0);
            for (int i = 0; i < 8; ++i)
            {
                engine.process (in.data(), shifterBlock, false);
                drainInto (nullptr);
            }
        }
    }

    /** This version of the engine applies an explicit formant scale only in its
        formant-preserving mode; the published interface applies a non-zero scale
        whatever the formant option, so that mode is selected whenever one is set. */
    void applyFormant()
    {
        const auto wanted = formantScale != 0.0 ? RubberBandStretcher::OptionFormantPreserved : formantOption;
        if (wanted != engineFormantOption)
        {
            engineFormantOption = wanted;
            engine.setFormantOption (wanted);
        }
        engine.setFormantScale (formantScale);
    }

    void clear()
    {
        engine.reset();
        engine.setPitchScale (pitchScale);
        engineFormantOption = -1;
        applyFormant();
        readPos = writePos = count = underruns = 0;
        starting = true;
    }

    /** Initial queue fill that makes the total delay startDelay at this pitch. */
    size_t initialFill (double pitch) const
    {
        const double position = std::clamp (std::log2 (pitch), -double (gridOctaves), double (gridOctaves))
                                    * gridStepsPerOctave
                              + gridOctaves * gridStepsPerOctave;
        const auto lower = std::min ((int) std::floor (position), gridPoints - 2);
        const auto t = position - lower;
        const double offset = profile.offsets[(size_t) lower] * (1.0 - t) + profile.offsets[(size_t) lower + 1] * t;
        const double fill = double (profile.startDelay) - offset;
        return (size_t) std::clamp (std::lround (fill), 0L, long (capacity - shifterBlock));
    }

    /** Moves all of the engine's available output into the queue (or nowhere). */
    void drainInto (std::vector<std::vector<float>>* target)
    {
        for (int av = engine.available(); av > 0; av = engine.available())
        {
            auto wanted = size_t (av);
            const bool toQueue = target != nullptr && count < capacity;
            if (toQueue)
            {
                wanted = std::min ({ wanted, capacity - count, capacity - writePos });
                for (size_t c = 0; c < channels; ++c)
                    pointers[c] = (*target)[c].data() + writePos;
            }
            else
            {
                wanted = std::min (wanted, discard[0].size());
                for (size_t c = 0; c < channels; ++c)
                    pointers[c] = discard[c].data();
            }

            const auto got = engine.retrieve (pointers.data(), wanted);
            if (got == 0)
                break;

            if (toQueue)
            {
                writePos = (writePos + got) % capacity;
                count += got;
            }
        }
    }

    void shift (const float* const* input, float* const* output)
    {
        if (starting)
        {
            // The queue starts with silence: enough that the engine's output,
            // which comes later than its input and in bursts, is always there
            // when a block is due, and exactly enough that the total delay is
            // the fixed start delay at the current pitch.
            const auto fill = initialFill (pitchScale);
            for (auto& channel : queue)
                std::fill (channel.begin(), channel.begin() + (std::ptrdiff_t) fill, 0.0f);
            readPos = 0;
            writePos = count = fill;
            starting = false;
        }

        engine.process (input, shifterBlock, false);
        drainInto (&queue);

        const auto take = std::min (count, shifterBlock);
        const auto first = std::min (take, capacity - readPos);
        for (size_t c = 0; c < channels; ++c)
        {
            std::memcpy (output[c], queue[c].data() + readPos, first * sizeof (float));
            std::memcpy (output[c] + first, queue[c].data(), (take - first) * sizeof (float));
            std::fill (output[c] + take, output[c] + shifterBlock, 0.0f);
        }

        if (take < shifterBlock)
            ++underruns;

        readPos = (readPos + take) % capacity;
        count -= take;
    }

    const size_t rate;
    const size_t channels;
    const RubberBandStretcher::Options stretcherOptions;
    const DelayProfile& profile;
    RubberBandStretcher engine;

    std::vector<std::vector<float>> queue;
    std::vector<std::vector<float>> discard;
    std::vector<float*> pointers;
    size_t capacity = 0, readPos = 0, writePos = 0, count = 0, underruns = 0;
    bool starting = true;

    double pitchScale = 1.0;
    double formantScale = 0.0;
    RubberBandStretcher::Options formantOption = RubberBandStretcher::OptionFormantShifted;
    RubberBandStretcher::Options engineFormantOption = -1;
};

RubberBandLiveShifter::RubberBandLiveShifter (size_t sampleRate, size_t channels, Options options)
    : impl (std::make_unique<Impl> (sampleRate, channels, options))
{
    if ((options & OptionFormantPreserved) != 0)
        impl->formantOption = RubberBandStretcher::OptionFormantPreserved;
    impl->clear();
}

RubberBandLiveShifter::~RubberBandLiveShifter() = default;

void RubberBandLiveShifter::reset()
{
    impl->clear();
}

void RubberBandLiveShifter::setPitchScale (double scale)
{
    if (std::isfinite (scale) && scale > 0.0 && scale != impl->pitchScale)
    {
        impl->pitchScale = scale;
        impl->engine.setPitchScale (scale);
    }
}

void RubberBandLiveShifter::setFormantScale (double scale)
{
    if (std::isfinite (scale) && scale >= 0.0 && scale != impl->formantScale)
    {
        impl->formantScale = scale;
        impl->applyFormant();
    }
}

double RubberBandLiveShifter::getPitchScale() const { return impl->pitchScale; }

double RubberBandLiveShifter::getFormantScale() const { return impl->formantScale; }

void RubberBandLiveShifter::setFormantOption (Options options)
{
    const auto option = (options & OptionFormantPreserved) != 0 ? RubberBandStretcher::OptionFormantPreserved
                                                                : RubberBandStretcher::OptionFormantShifted;
    if (option != impl->formantOption)
    {
        impl->formantOption = option;
        impl->applyFormant();
    }
}

size_t RubberBandLiveShifter::getStartDelay() const { return impl->profile.startDelay; }

size_t RubberBandLiveShifter::getChannelCount() const { return impl->channels; }

size_t RubberBandLiveShifter::getBlockSize() const { return shifterBlock; }

void RubberBandLiveShifter::shift (const float* const* input, float* const* output)
{
    impl->shift (input, output);
}

size_t RubberBandLiveShifter::getUnderrunCount() const { return impl->underruns; }

} // namespace RubberBand

#endif
