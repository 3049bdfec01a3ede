#pragma once

#include "BandLimitedResampler.h"

#include <rubberband/RubberBandStretcher.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/** The pitch and formant shifting behind the live-shifter adapter: a pitch p in
    three stages, resample by a step a = min(1, p / lowestDirectPitch), stretch by p
    (RubberBandStretcher in real-time mode, its own pitch scale left at 1), resample
    by a step p / a. Shifting up, and down to lowestDirectPitch, the stretcher sees
    the input as it is (a = 1): its formant envelope, estimated at a fixed
    resolution in hertz, then resolves the voice's formants as well as it can, and
    the output is resampled by p. Shifting further down, the input is first
    resampled by a < 1, so the stretcher's window spans less input time; that
    keeps the delay, which grows as 1 / (p / a) on the output side, within what it
    is near a pitch of 1.

    Every block's output goes to a ring that the caller reads at whatever distance
    it likes. contentOffset() says where the content now entering will come out,
    from the stages' sample counts, all since reset():
    - every stretcher input sample carries the input time it stands for (a run of
      samples with a start time and a step per block);
    - the stretcher analyses frames of getFrameLength() samples from its read
      position, which is its input count less what it still holds (the frame
      length less getSamplesRequired(), once its output is drained), and writes
      each frame's output from its output count on, so the centre of the next
      frame lands half a frame after that count;
    - every output sample stands for one known stretcher output time.

    Thread rules: construct off the audio thread; the rest belongs to one thread
    and neither allocates nor locks. */
class ShiftPipeline
{
public:
    /** Input samples per channel of every process(). */
    static constexpr int blockSize = 512;

    /** Pitch ratios outside this range are clamped. */
    static constexpr double minimumPitch = 0.25;
    static constexpr double maximumPitch = 4.0;

    /** The lowest pitch ratio at which the stretcher takes the input unresampled. */
    static constexpr double lowestDirectPitch = 0.9;

    /** A pipeline for `channels` channels at `rate` hertz; `options` are the stretcher's. */
    ShiftPipeline (size_t rate, size_t channels, RubberBand::RubberBandStretcher::Options options);

    /** Clears every stage and the ring; counts restart at 0, the settings stay. */
    void reset();

    /** Pitch ratio (2 = an octave up) for the next blocks, clamped to 0.25..4. */
    void setPitch (double ratio) noexcept;

    /** The pitch ratio in use. */
    double getPitch() const noexcept { return pitch; }

    /** Move of the formant envelope relative to the pitch-shifted signal for the next
        blocks (1: it moves with the pitch, and the stretcher's formant processing is off). */
    void setFormant (double relativeScale) noexcept { formant = relativeScale; }

    /** Shifts one block of blockSize samples per channel into the ring. */
    void process (const float* const* input);

    /** Output index minus input index of the content at the centre of the
        stretcher's next frame, if the pitch stays as it is [samples]. */
    double contentOffset() const;

    /** Stretcher input index at which its next frame starts. */
    std::int64_t nextFrameStart() const noexcept;

    /** Input time per stretcher input sample at the moment: min(p, 1). */
    double getInputStep() const noexcept { return pre.getStep(); }

    /** Samples per frame of the stretcher. */
    int getFrameLength() const noexcept { return frameLength; }

    /** Input samples taken since reset(). */
    std::int64_t getInputCount() const noexcept { return inputCount; }

    /** Output samples written to the ring since reset(). */
    std::int64_t getOutputCount() const noexcept { return post.getOutputCount(); }

    /** Length of the ring (a power of 2): output sample i of channel c is
        ringChannel (c)[i & (getRingSize() - 1)] until i + getRingSize() is written. */
    std::int64_t getRingSize() const noexcept { return ringSize; }

    /** The ring of channel c. */
    const float* ringChannel (int c) const noexcept { return ring[(size_t) c].data(); }

private:
    struct Run
    {
        std::int64_t first = 0;  // stretcher input index of the run's first sample
        double time = 0.0;       // its input time
        double step = 1.0;       // input time per stretcher input sample
    };

    double inputTimeOf (std::int64_t index) const;
    void applyStretcherSettings();
    void drainStretcher();
    void produceOutput();

    const int channels;
    RubberBand::RubberBandStretcher stretcher;
    int frameLength = 0;
    BandLimitedResampler pre, post;

    std::vector<std::vector<float>> stretchInput;
    std::vector<float*> stretchPointers, outputPointers;
    std::vector<std::vector<float>> ring;
    std::int64_t ringSize = 0;

    std::array<Run, 256> runs {};
    std::int64_t runCount = 0;
    std::int64_t inputCount = 0, stretcherInputCount = 0, stretcherOutputCount = 0;
    int required = 0;

    double pitch = 1.0, formant = 1.0;
    double stretcherRatio = 0.0, stretcherFormant = -1.0;
};
