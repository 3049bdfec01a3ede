#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

/** Adapts host blocks of any length to a shifter that takes and returns fixed
    blocks (RubberBand::RubberBandLiveShifter: 512 samples per channel).

    Input samples are gathered until a full shifter block is there; each full
    block is shifted into an output FIFO, and every host block is overwritten,
    from its start, with as many shifted samples as are waiting. Samples of the
    block for which no shifted sample is waiting yet keep their unshifted value.
    Nothing is filled in advance, so a host block length that is not a multiple
    of the shifter's block adds a trailing amount (up to one shifter block) on top
    of the shifter's start delay.

    Works in place on the first min(channels, 2) channels. The shifter always
    runs on two channels; a mono bus feeds it zeros on the second.

    Thread rules: prepare() and reset() run off the audio thread, never during
    process(); process() runs on the audio thread and neither allocates nor locks.

    Shifter must offer: a constructor (size_t sampleRate, size_t channels, Options),
    getBlockSize(), getStartDelay(), setPitchScale (double), setFormantOption (Options),
    setFormantScale (double), shift (const float* const*, float* const*), reset(),
    and the option OptionFormantShifted. */
template <typename Shifter>
class PitchShifterStage
{
public:
    /** The FIFO holds at least this many shifter blocks. */
    static constexpr int fifoBlocks = 8;

    /** Sample rates (Hz) the shifter is created for; other rates are clamped to these. */
    static constexpr double minimumShifterRate = 8000.0;
    static constexpr double maximumShifterRate = 192000.0;

    /** Pitch and formant ratios outside this range (the knobs' extremes) are clamped. */
    static constexpr double minimumRatio = 0.25;
    static constexpr double maximumRatio = 4.0;

    /** Creates a new two-channel shifter for the sample rate in whole hertz, sizes the
        gathering buffer and the FIFO (for blocks of up to maximumBlockSize samples),
        clears them, sets the counters to 0 and reads the start delay. A rate that is
        not a positive finite number leaves the stage without a shifter (it then
        passes audio unchanged and reports a start delay of 0). */
    void prepare (double sampleRate, int maximumBlockSize)
    {
        shifterInFill = shifterOutAvailable = shifterOutReadPos = 0;

        if (! std::isfinite (sampleRate) || sampleRate < 1.0)
        {
            pitchShifter.reset();
            shifterStartDelay = 0;
            return;
        }

        const auto wholeHertz = (size_t) std::clamp (std::floor (sampleRate), minimumShifterRate, maximumShifterRate);

        // The new shifter is in place before the previous one is destroyed.
        auto next = std::make_unique<Shifter> (wholeHertz, (size_t) 2, typename Shifter::Options (0));
        pitchShifter.swap (next);
        next.reset();

        shifterBlockSize = pitchShifter->getBlockSize();
        if (shifterBlockSize == 0)
        {
            pitchShifter.reset();
            shifterStartDelay = 0;
            return;
        }

        const auto block = (int) shifterBlockSize;

        // With compaction, a shift writes from index at most n - 1, so a FIFO of
        // n - 1 + block samples takes blocks of up to n samples. A longer block
        // than prepared is still safe: process() then hands out waiting samples early.
        fifoLength = std::max (fifoBlocks * block, std::max (maximumBlockSize, 0) + block);

        shifterInBuffer.setSize (2, block, false, true, true);
        shifterOutBuffer.setSize (2, fifoLength, false, true, true);
        shifterInBuffer.clear();
        shifterOutBuffer.clear();

        shifterStartDelay = (int) pitchShifter->getStartDelay();
    }

    /** Shifts the first min(channels, 2) channels of the block in place by the pitch
        ratio (frequency ratio, 2.0 = an octave up), and moves the formant envelope by
        the formant ratio (1.0 leaves it where it was, whatever the pitch ratio).
        Does nothing without a shifter. */
    void process (juce::AudioBuffer<float>& buffer, double pitchRatio, double formantRatio)
    {
        if (pitchShifter == nullptr)
            return;

        const auto pitch = sanitiseRatio (pitchRatio);
        const auto formant = sanitiseRatio (formantRatio);

        // The shifter's formant scale is relative to the pitch-shifted signal
        // (1.0 moves the envelope with the pitch); dividing by the pitch ratio
        // makes the envelope's movement the formant ratio alone.
        pitchShifter->setPitchScale (pitch);
        pitchShifter->setFormantOption (Shifter::OptionFormantShifted);
        pitchShifter->setFormantScale (formant / pitch);

        const auto numSamples = buffer.getNumSamples();
        const auto channels = std::min (buffer.getNumChannels(), 2);
        const auto block = (int) shifterBlockSize;
        int copiedOut = 0;

        for (int pos = 0; pos < numSamples;)
        {
            const auto k = std::min (numSamples - pos, block - shifterInFill);

            for (int c = 0; c < channels; ++c)
                std::memcpy (shifterInBuffer.getWritePointer (c, shifterInFill),
                             buffer.getReadPointer (c, pos),
                             (size_t) k * sizeof (float));

            shifterInFill += k;
            pos += k;

            if (shifterInFill == block)
            {
                if (block + shifterOutAvailable + shifterOutReadPos > fifoLength)
                {
                    // Only a block longer than the prepared maximum gets here: hand
                    // out the waiting samples early, over samples already gathered,
                    // so that the next shift fits behind what is left.
                    if (block + shifterOutAvailable > fifoLength)
                        copiedOut += copyOut (buffer, copiedOut, pos - copiedOut, channels);

                    for (int c = 0; c < channels; ++c)
                    {
                        auto* data = shifterOutBuffer.getWritePointer (c);
                        std::memmove (data, data + shifterOutReadPos, (size_t) shifterOutAvailable * sizeof (float));
                    }
                    shifterOutReadPos = 0;
                }

                const auto w = shifterOutReadPos + shifterOutAvailable;
                jassert (w + block <= fifoLength);

                float* output[2] = { shifterOutBuffer.getWritePointer (0, w), shifterOutBuffer.getWritePointer (1, w) };
                pitchShifter->shift (shifterInBuffer.getArrayOfReadPointers(), output);

                shifterInFill = 0;
                shifterOutAvailable += block;
            }
        }

        copyOut (buffer, copiedOut, numSamples - copiedOut, channels);
    }

    /** Clears the shifter and sets the FIFO counters to 0; the shifter, both buffers
        and the start delay stay. */
    void reset()
    {
        if (pitchShifter != nullptr)
            pitchShifter->reset();

        shifterInFill = shifterOutAvailable = shifterOutReadPos = 0;
    }

    /** The shifter's start delay in samples (the latency to report); 0 without a shifter. */
    int getStartDelay() const noexcept { return shifterStartDelay; }

    /** True once prepare() has created a shifter. */
    bool hasShifter() const noexcept { return pitchShifter != nullptr; }

    /** The shifter, or nullptr before prepare(). */
    Shifter* getShifter() const noexcept { return pitchShifter.get(); }

    /** The shifter's block length in samples. */
    size_t getShifterBlockSize() const noexcept { return shifterBlockSize; }

    /** Samples gathered towards the next shift. */
    int getShifterInFill() const noexcept { return shifterInFill; }

    /** Shifted samples waiting in the FIFO. */
    int getShifterOutAvailable() const noexcept { return shifterOutAvailable; }

    /** FIFO index of the first waiting sample. */
    int getShifterOutReadPos() const noexcept { return shifterOutReadPos; }

    /** Length of the FIFO in samples per channel. */
    int getFifoLength() const noexcept { return fifoLength; }

private:
    static double sanitiseRatio (double ratio) noexcept
    {
        if (! std::isfinite (ratio) || ratio <= 0.0)
            return 1.0;
        return std::clamp (ratio, minimumRatio, maximumRatio);
    }

    /** Copies up to maxSamples waiting samples over the block from index start,
        and returns how many it copied. */
    int copyOut (juce::AudioBuffer<float>& buffer, int start, int maxSamples, int channels)
    {
        const auto m = std::min (maxSamples, shifterOutAvailable);
        if (m <= 0)
            return 0;

        for (int c = 0; c < channels; ++c)
            std::memcpy (buffer.getWritePointer (c, start),
                         shifterOutBuffer.getReadPointer (c, shifterOutReadPos),
                         (size_t) m * sizeof (float));

        shifterOutReadPos += m;
        shifterOutAvailable -= m;
        if (shifterOutAvailable == 0)
            shifterOutReadPos = 0;
        return m;
    }

    std::unique_ptr<Shifter> pitchShifter;
    size_t shifterBlockSize = 512;
    juce::AudioBuffer<float> shifterInBuffer;
    juce::AudioBuffer<float> shifterOutBuffer;
    int shifterInFill = 0;
    int shifterOutAvailable = 0;
    int shifterOutReadPos = 0;
    int shifterStartDelay = 0;
    int fifoLength = 0;
};
