#pragma once

#include <cstdint>
#include <vector>

/** Streaming resampler for a few channels whose ratio may change between calls.

    Windowed-sinc interpolation (Kaiser window, 16 zero crossings a side) from one
    tabulated kernel; when more than one input sample passes per output sample the
    kernel is widened by that step, so it low-passes below the output's Nyquist
    frequency as well (decimation).

    Every output sample stands for the input signal at one known time, in input
    sample indices counted from reset(): getNextTime() is the time of the next
    output sample, and it advances by the step per output sample. The kernel is
    centred on that time, so the resampler adds no delay of its own; it only waits
    for the samples the kernel needs ahead of it (getLookahead()).

    A step of exactly 1 on a whole-sample time copies the input (no filtering).

    Thread rules: prepare() allocates; everything else neither allocates nor locks. */
class BandLimitedResampler
{
public:
    /** Largest step (input samples per output sample) setStep() accepts. */
    static constexpr double maximumStep = 4.5;

    /** Smallest step setStep() accepts (upsampling by up to 8). */
    static constexpr double minimumStep = 0.125;

    /** Sizes the buffers for `channels` channels and up to `maximumPush` input samples
        per push() or writeAt() between two produce() calls; then reset(). */
    void prepare (int channels, int maximumPush);

    /** Forgets all input; input and output counts and the time restart at 0, the step
        stays. */
    void reset();

    /** Input samples per output sample, clamped to minimumStep..maximumStep; applies
        from the next output sample. Setting exactly 1 moves the next time up to a whole
        sample, where the resampler copies. */
    void setStep (double inputSamplesPerOutput);

    /** The step in use. */
    double getStep() const noexcept { return step; }

    /** Appends `count` samples of each channel. */
    void push (const float* const* input, int count);

    /** Room for up to `count` more input samples per channel, to be written in place
        (one pointer per channel) and then committed with commit(). */
    float* const* beginWrite (int count);

    /** Makes the first `count` samples written through beginWrite() part of the input. */
    void commit (int count);

    /** Writes up to maximumCount output samples to each channel and returns how many:
        as many as the input allows with the kernel's lookahead. */
    int produce (float* const* output, int maximumCount);

    /** Input time (in input samples since reset()) that the next output sample stands for. */
    double getNextTime() const noexcept { return nextTime; }

    /** Input samples received since reset(). */
    std::int64_t getInputCount() const noexcept { return base + (std::int64_t) filled; }

    /** Output samples produced since reset(). */
    std::int64_t getOutputCount() const noexcept { return produced; }

    /** Input samples the kernel needs beyond the next time at the current step. */
    int getLookahead() const noexcept;

private:
    void makeRoom (int count);
    bool copying() const noexcept;

    int channels = 0;
    int capacity = 0;
    std::vector<std::vector<float>> buffers;  // buffers[c][i] holds input sample base + i
    std::vector<float*> writePointers;
    std::vector<float> weights;
    std::int64_t base = 0;
    int filled = 0;
    std::int64_t produced = 0;
    double nextTime = 0.0;
    double step = 1.0;
};
