#pragma once

#include "ShiftLevelMatch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

/** Adapts host blocks of any length to a shifter that takes and returns fixed
    blocks (512 samples per channel).

    Input samples are gathered until a full shifter block is there; each full
    block is shifted into an output FIFO, and the host block is overwritten, piece
    by piece as it is gathered, with the samples waiting in the FIFO. The FIFO
    starts with one shifter block of silence, so a shifted sample is always waiting
    for every sample the host hands in: whatever the host's block lengths, and
    however they vary, the output trails the input by exactly one shifter block
    plus the shifter's start delay (getLatency()), and no sample leaves unshifted.
    The output is then kept at the input's level (ShiftLevelMatch).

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
    /** The FIFO holds this many shifter blocks. It never holds more than two at
        once (the block of silence it starts with, or what is left of it, and one
        fresh shift), so the rest is room that saves moving samples after every shift. */
    static constexpr int fifoBlocks = 8;

    /** Sample rates (Hz) the shifter is created for; other rates are clamped to these. */
    static constexpr double minimumShifterRate = 8000.0;
    static constexpr double maximumShifterRate = 192000.0;

    /** Pitch and formant ratios outside this range (the knobs' extremes) are clamped. */
    static constexpr double minimumRatio = 0.25;
    static constexpr double maximumRatio = 4.0;

    /** Creates a new two-channel shifter for the sample rate in whole hertz, sizes the
        gathering buffer and the FIFO, clears them, puts one shifter block of silence
        into the FIFO and reads the start delay. A rate that is not a positive finite
        number leaves the stage without a shifter (it then passes audio unchanged and
        reports a latency of 0). Any host block length works, whatever
        maximumBlockSize says. */
    void prepare (double sampleRate, int maximumBlockSize)
    {
        juce::ignoreUnused (maximumBlockSize);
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
        fifoLength = fifoBlocks * block;

        shifterInBuffer.setSize (2, block, false, true, true);
        shifterOutBuffer.setSize (2, fifoLength, false, true, true);
        shifterInBuffer.clear();
        shifterOutBuffer.clear();
        startWithSilence();

        shifterStartDelay = (int) pitchShifter->getStartDelay();
        levelMatch.prepare ((double) wholeHertz, getLatency(), block);
        lastPitch = lastFormant = 1.0;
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

        // What the shifter loses changes with the knobs, from the next shift on, which
        // takes the input gathered so far too.
        if (pitch != lastPitch || formant != lastFormant)
        {
            if (matchLevel)
                levelMatch.knobsMoved (-shifterInFill, pitch == 1.0 && formant == 1.0, pitch);
            lastPitch = pitch;
            lastFormant = formant;
        }

        const auto numSamples = buffer.getNumSamples();
        const auto channels = std::min (buffer.getNumChannels(), 2);
        const auto block = (int) shifterBlockSize;

        for (int pos = 0; pos < numSamples;)
        {
            const auto k = std::min (numSamples - pos, block - shifterInFill);
            if (matchLevel)
                levelMatch.takeInput (buffer.getArrayOfReadPointers(), channels, pos, k);

            // A non-finite sample would stay in the shifter's analysis for good (and
            // the library reports each one it meets): it goes in as silence.
            for (int c = 0; c < channels; ++c)
            {
                auto* gathered = shifterInBuffer.getWritePointer (c, shifterInFill);
                const auto* in = buffer.getReadPointer (c, pos);
                for (int i = 0; i < k; ++i)
                    gathered[i] = std::isfinite (in[i]) ? in[i] : 0.0f;
            }

            shifterInFill += k;

            if (shifterInFill == block)
            {
                // Waiting samples move to the front only when the next shift
                // would not fit behind them.
                if (block + shifterOutAvailable + shifterOutReadPos > fifoLength)
                {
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

            // Waiting + gathered is one shifter block before this piece was
            // gathered, so at least k shifted samples are waiting now.
            jassert (shifterOutAvailable >= k);
            for (int c = 0; c < channels; ++c)
                std::memcpy (buffer.getWritePointer (c, pos),
                             shifterOutBuffer.getReadPointer (c, shifterOutReadPos),
                             (size_t) k * sizeof (float));
            if (matchLevel)
                levelMatch.applyToOutput (buffer.getArrayOfWritePointers(), channels, pos, k);

            shifterOutReadPos += k;
            shifterOutAvailable -= k;
            if (shifterOutAvailable == 0)
                shifterOutReadPos = 0;
            pos += k;
        }
    }

    /** The notes change at sample `position` of the block that the next process()
        takes (a note starts or stops), and glide on for spanSamples after it: what the
        shifter loses changes with them. Audio thread, before that process(). */
    void notesChange (int position, int spanSamples) noexcept
    {
        if (matchLevel && pitchShifter != nullptr)
            levelMatch.notesChange (position, spanSamples);
    }

    /** The lowest frequency the carrier sounds at [Hz] (0: no note) for the block that
        the next process() takes: the level matching's envelopes go by its periods.
        Audio thread, before that process(). */
    void carrierSounds (double lowestHz) noexcept
    {
        if (matchLevel && pitchShifter != nullptr)
            levelMatch.carrierSounds (lowestHz);
    }

    /** Clears the shifter and the FIFO, which starts again with one block of
        silence; the shifter, both buffers and the start delay stay. */
    void reset()
    {
        if (pitchShifter != nullptr)
            pitchShifter->reset();

        shifterInFill = shifterOutAvailable = shifterOutReadPos = 0;
        if (pitchShifter != nullptr)
            startWithSilence();
        levelMatch.reset();
        lastPitch = lastFormant = 1.0;
    }

    /** On (the default), the output is kept at the input's level; off, it is the
        shifter's as it comes, for measuring the shifter alone. Off the audio thread. */
    void setLevelMatching (bool on) noexcept
    {
        matchLevel = on;
        levelMatch.reset();
        lastPitch = lastFormant = 1.0;
    }

    /** The gain that keeps the output at the input's level, as last applied. */
    float getLevelGain() const noexcept { return levelMatch.getGain(); }

    /** The shifter's start delay in samples; 0 without a shifter. */
    int getStartDelay() const noexcept { return shifterStartDelay; }

    /** Samples by which the stage's output trails its input, for any sequence of
        host blocks: the shifter's start delay plus one shifter block; 0 without a shifter. */
    int getLatency() const noexcept { return pitchShifter != nullptr ? shifterStartDelay + (int) shifterBlockSize : 0; }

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

    /** One shifter block of silence waiting at the front of the FIFO: the output
        that covers the input gathered until the first shift. */
    void startWithSilence()
    {
        const auto block = (int) shifterBlockSize;
        shifterOutBuffer.clear (0, block);
        shifterOutReadPos = 0;
        shifterOutAvailable = block;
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
    ShiftLevelMatch levelMatch;
    bool matchLevel = true;
    double lastPitch = 1.0, lastFormant = 1.0; // the ratios of the last block, to tell a knob move
};
