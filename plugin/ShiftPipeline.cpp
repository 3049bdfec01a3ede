/*
 * Shifts blocks of audio in pitch and formants by passing them through two resamplers with a time
 * stretcher between them, and leaves the result in a ring. Each process() sets the stages, feeds
 * the stretcher in chunks and drains it after each one, so output moves through the second
 * resampler into the ring as it appears. The sample counts kept on the way, and a history of runs
 * linking stretcher input to input time, let contentOffset() work out the delay; reset() restarts
 * them together.
 */
#include "ShiftPipeline.h"

#include <algorithm>

using RubberBand::RubberBandStretcher;

namespace
{
/** Samples per process() call into the stretcher: its buffers are sized for this. */
constexpr int stretcherChunk = 512;

/** Stretcher input per block at most: a block resampled by up to 4. */
constexpr int maximumStretcherInput = int (ShiftPipeline::blockSize / ShiftPipeline::minimumPitch) + 2;

std::int64_t nextPowerOfTwo (std::int64_t n)
{
    std::int64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

ShiftPipeline::ShiftPipeline (size_t rate, size_t channelCount, RubberBandStretcher::Options options)
    : channels ((int) channelCount),
      stretcher (rate, channelCount, options)
{
    stretcher.setMaxProcessSize (stretcherChunk);
    frameLength = (int) stretcher.getSamplesRequired();

    pre.prepare (channels, blockSize);
    post.prepare (channels, 4 * stretcherChunk + 2 * frameLength);

    stretchInput.assign ((size_t) channels, std::vector<float> ((size_t) maximumStretcherInput, 0.0f));
    stretchPointers.assign ((size_t) channels, nullptr);
    outputPointers.assign ((size_t) channels, nullptr);

    ringSize = nextPowerOfTwo (8 * (std::int64_t) frameLength + 16384);
    ring.assign ((size_t) channels, std::vector<float> ((size_t) ringSize, 0.0f));
    reset();
}

void ShiftPipeline::reset()
{
    stretcher.reset();
    stretcher.setPitchScale (1.0);
    // 0 lies outside the clamped pitch range, so the next process() sends the time ratio again; a
    // negative formant counts as plain mode in applyStretcherSettings().
    stretcherRatio = 0.0;
    stretcherFormant = -1.0;
    pre.reset();
    post.reset();
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    inputCount = stretcherInputCount = stretcherOutputCount = 0;
    runCount = 0;
    required = frameLength;
}

void ShiftPipeline::setPitch (double ratio) noexcept
{
    pitch = std::clamp (ratio, minimumPitch, maximumPitch);
}

void ShiftPipeline::process (const float* const* input)
{
    // The two steps multiply to the pitch: at 0.45 they are 0.5 and 0.9, at 2 they are 1 and 2.
    pre.setStep (std::min (1.0, pitch / lowestDirectPitch));
    post.setStep (std::max (pitch, lowestDirectPitch));
    applyStretcherSettings();

    pre.push (input, blockSize);
    inputCount += blockSize;

    for (int c = 0; c < channels; ++c)
        stretchPointers[(size_t) c] = stretchInput[(size_t) c].data();
    // Taken before produce() moves on, so that it belongs to the run's first sample.
    const auto startTime = pre.getNextTime();
    const auto n = pre.produce (stretchPointers.data(), maximumStretcherInput);
    if (n > 0)
    {
        // The newest 256 runs are kept; the 257th overwrites the first.
        runs[(size_t) (runCount % (std::int64_t) runs.size())] = { stretcherInputCount, startTime, pre.getStep() };
        ++runCount;
    }

    for (int done = 0; done < n;)
    {
        const auto k = std::min (stretcherChunk, n - done);
        for (int c = 0; c < channels; ++c)
            stretchPointers[(size_t) c] = stretchInput[(size_t) c].data() + done;
        stretcher.process (stretchPointers.data(), (size_t) k, false);
        stretcherInputCount += k;
        done += k;
        drainStretcher();
    }

    required = (int) stretcher.getSamplesRequired();
}

std::int64_t ShiftPipeline::nextFrameStart() const noexcept
{
    // getSamplesRequired() is 0 only if the stretcher holds a whole frame it could
    // not process, which draining it after every chunk prevents.
    const auto held = required > 0 ? frameLength - required : frameLength;
    // With a frame of 2048, 5000 samples in and 548 required, 1500 are held and the next frame
    // starts at 3500.
    return stretcherInputCount - held;
}

double ShiftPipeline::contentOffset() const
{
    const auto centre = nextFrameStart() + frameLength / 2;
    const double inputTime = inputTimeOf (centre);
    const double stretchedTime = double (stretcherOutputCount + frameLength / 2);
    // Dividing by the step turns stretcher output samples into final ones: 900 ahead at a step of
    // 0.9 is 1000 more.
    const double outputTime = double (post.getOutputCount()) + (stretchedTime - post.getNextTime()) / post.getStep();
    return outputTime - inputTime;
}

double ShiftPipeline::inputTimeOf (std::int64_t index) const
{
    if (runCount == 0)
        return double (index);
    const auto size = (std::int64_t) runs.size();
    const Run* found = nullptr;
    // Goes back from the newest run to one that starts at or before the index. An index older than
    // the kept runs is extrapolated from the oldest, one past the end from the newest.
    for (auto r = runCount - 1; r >= std::max<std::int64_t> (0, runCount - size); --r)
    {
        found = &runs[(size_t) (r % size)];
        if (found->first <= index)
            break;
    }
    return found->time + double (index - found->first) * found->step;
}

void ShiftPipeline::applyStretcherSettings()
{
    if (pitch != stretcherRatio)
    {
        stretcherRatio = pitch;
        stretcher.setTimeRatio (pitch);
    }

    // This version of the stretcher applies an explicit formant scale only in its
    // formant-preserving mode.
    if (formant != stretcherFormant)
    {
        // Read before the new value is stored: going from 1.2 to 1.3 sends just the scale, while
        // leaving 1 also switches the mode.
        const bool wasPlain = stretcherFormant == 1.0 || stretcherFormant < 0.0;
        stretcherFormant = formant;
        if (formant == 1.0)
        {
            stretcher.setFormantOption (RubberBandStretcher::OptionFormantShifted);
            stretcher.setFormantScale (0.0);
        }
        else
        {
            if (wasPlain)
                stretcher.setFormantOption (RubberBandStretcher::OptionFormantPreserved);
            stretcher.setFormantScale (formant);
        }
    }
}

void ShiftPipeline::drainStretcher()
{
    for (int available = stretcher.available(); available > 0; available = stretcher.available())
    {
        const auto k = std::min (available, stretcherChunk);
        auto* const* target = post.beginWrite (k);
        const auto got = (int) stretcher.retrieve (target, (size_t) k);
        post.commit (got);
        stretcherOutputCount += got;
        produceOutput();
        // Keeps a stretcher that reports samples but hands over none from looping for ever.
        if (got == 0)
            break;
    }
}

void ShiftPipeline::produceOutput()
{
    const auto mask = ringSize - 1;
    for (;;)
    {
        const auto position = post.getOutputCount() & mask;
        // Ends at the ring's edge, as each pass writes one contiguous stretch: in a ring of 32768
        // at position 32000 it offers 768, and the next pass starts at 0.
        const auto room = (int) std::min<std::int64_t> (ringSize - position, 4096);
        for (int c = 0; c < channels; ++c)
            outputPointers[(size_t) c] = ring[(size_t) c].data() + position;
        if (post.produce (outputPointers.data(), room) < room)
            break;
    }
}
