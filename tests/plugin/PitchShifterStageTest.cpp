#include "plugin/PitchShifterStage.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
/** Deterministic stand-in for the live shifter: no delay, and every shifted
    sample is its input plus a marker, so the output tells which input sample
    it came from and whether it went through the shifter at all. */
struct FakeShifter
{
    enum Option
    {
        OptionFormantShifted = 0x00000000,
        OptionFormantPreserved = 0x01000000
    };
    typedef int Options;

    static constexpr float marker = 4.0e6f;
    static inline int constructed = 0;

    FakeShifter (size_t rate, size_t channelCount, Options opts)
        : sampleRate (rate), channels (channelCount), options (opts), id (++constructed) {}

    size_t getBlockSize() const { return 512; }
    size_t getStartDelay() const { return 321; }

    void setPitchScale (double s) { pitch = s; logCall ('p'); }
    void setFormantOption (Options o) { formantOption = o; logCall ('o'); }
    void setFormantScale (double s) { formant = s; logCall ('f'); }
    void reset() { ++resets; }

    void shift (const float* const* in, float* const* out)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                out[c][i] = in[c][i] + marker;
                if (c == 1)
                    maxChannel1Input = std::max (maxChannel1Input, std::abs (in[1][i]));
            }
        ++shifts;
    }

    void logCall (char c)
    {
        if (numCalls < (int) sizeof (calls))
            calls[numCalls] = c;
        ++numCalls;
    }

    size_t sampleRate;
    size_t channels;
    Options options;
    int id;
    double pitch = 0.0, formant = 0.0;
    Options formantOption = -1;
    int shifts = 0, resets = 0, numCalls = 0;
    char calls[64] {};
    float maxChannel1Input = 0.0f;
};

using Stage = PitchShifterStage<FakeShifter>;

/** Feeds a ramp (sample t holds t + 1 on channel 0, t + 1.5 on channel 1) through
    the stage in blocks of n samples and reads back, per block, how many samples
    at its end came out unshifted and how far the last shifted sample trails. */
struct RampRun
{
    explicit RampRun (Stage& s, int channelCount = 2) : stage (s), channels (channelCount) {}

    void block (int n)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, float (next + i + 1) + (c == 1 ? 0.5f : 0.0f));

        stage.process (buffer, 1.0, 1.0);

        int unshifted = 0;
        for (int i = 0; i < n; ++i)
        {
            const auto t = next + i;
            for (int c = 0; c < channels; ++c)
            {
                const auto v = buffer.getSample (c, i) - (c == 1 ? 0.5f : 0.0f);
                if (v >= FakeShifter::marker)
                {
                    const auto source = (long) (v - FakeShifter::marker) - 1;
                    if (c == 0)
                    {
                        EXPECT_EQ (unshifted, 0) << "shifted sample after an unshifted one, block " << tails.size() + 1;
                        trail = t - source;
                    }
                    else
                    {
                        EXPECT_EQ (t - source, trail) << "channels out of step";
                    }
                }
                else
                {
                    EXPECT_EQ ((long) v, t + 1) << "sample neither shifted nor left alone";
                    if (c == 0)
                        ++unshifted;
                }
            }
        }

        tails.push_back (unshifted);
        next += n;
        checkInvariants();
    }

    void checkInvariants() const
    {
        const auto block = (int) stage.getShifterBlockSize();
        EXPECT_GE (stage.getShifterInFill(), 0);
        EXPECT_LT (stage.getShifterInFill(), block);
        EXPECT_LT (stage.getShifterOutAvailable() + stage.getShifterInFill(), block);
        if (stage.getShifterOutAvailable() == 0)
        {
            EXPECT_EQ (stage.getShifterOutReadPos(), 0);
        }
        EXPECT_LE (stage.getShifterOutReadPos() + stage.getShifterOutAvailable(), stage.getFifoLength());
    }

    Stage& stage;
    int channels;
    long next = 0;
    long trail = -1;
    std::vector<int> tails;
};

struct FifoCase
{
    int blockLength;
    int blocks;
    std::vector<std::pair<int, int>> tails; // {first block (1-based), unshifted samples}
    int repeatFirstTail;                    // the first entry covers this many blocks in a row
    long settledTrail;
};

class PitchShifterFifo : public ::testing::TestWithParam<FifoCase> {};

TEST_P (PitchShifterFifo, UnshiftedTailsAndTrailingAmountFollowTheBlockLength)
{
    const auto& fc = GetParam();
    Stage stage;
    stage.prepare (48000.0, std::max (fc.blockLength, 512));
    RampRun run (stage);

    for (int b = 0; b < fc.blocks; ++b)
        run.block (fc.blockLength);

    std::vector<int> expected ((size_t) fc.blocks, 0);
    for (size_t e = 0; e < fc.tails.size(); ++e)
    {
        const auto count = e == 0 ? fc.repeatFirstTail : 1;
        for (int r = 0; r < count; ++r)
            expected[(size_t) (fc.tails[e].first - 1 + r)] = fc.tails[e].second;
    }

    EXPECT_EQ (run.tails, expected);
    EXPECT_EQ (run.trail, fc.settledTrail);
    if (fc.blockLength % 512 == 0)
    {
        EXPECT_EQ (stage.getShifterOutAvailable(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (BlockLengths, PitchShifterFifo,
    ::testing::Values (
        FifoCase { 512, 8, {}, 1, 0 },
        FifoCase { 256, 8, { { 1, 256 } }, 1, 256 },
        FifoCase { 128, 12, { { 1, 128 } }, 3, 384 },
        FifoCase { 300, 60, { { 1, 300 }, { 3, 88 }, { 5, 88 }, { 17, 16 }, { 29, 16 } }, 1, 508 },
        FifoCase { 513, 530, { { 1, 1 } }, 511, 511 },
        FifoCase { 4096, 4, {}, 1, 0 },
        FifoCase { 8192, 4, {}, 1, 0 }),
    [] (const ::testing::TestParamInfo<FifoCase>& caseInfo) { return "n" + std::to_string (caseInfo.param.blockLength); });

TEST (PitchShifterStage, CreatesATwoChannelShifterForTheWholeHertzRate)
{
    Stage stage;
    EXPECT_FALSE (stage.hasShifter());
    EXPECT_EQ (stage.getStartDelay(), 0);

    stage.prepare (44100.7, 512);
    ASSERT_TRUE (stage.hasShifter());
    EXPECT_EQ (stage.getShifter()->sampleRate, 44100u);
    EXPECT_EQ (stage.getShifter()->channels, 2u);
    EXPECT_EQ (stage.getShifter()->options, 0);
    EXPECT_EQ (stage.getStartDelay(), 321);
    EXPECT_EQ (stage.getShifterBlockSize(), 512u);
    EXPECT_EQ (stage.getFifoLength(), 4096);
    EXPECT_EQ (stage.getShifterInFill() + stage.getShifterOutAvailable() + stage.getShifterOutReadPos(), 0);
}

TEST (PitchShifterStage, SampleRatesOutsideTheShifterRangeAreClampedOrRefused)
{
    Stage stage;
    stage.prepare (1.0e6, 512);
    EXPECT_EQ (stage.getShifter()->sampleRate, 192000u);
    stage.prepare (100.0, 512);
    EXPECT_EQ (stage.getShifter()->sampleRate, 8000u);

    for (const double bad : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        stage.prepare (bad, 512);
        EXPECT_FALSE (stage.hasShifter()) << bad;
        EXPECT_EQ (stage.getStartDelay(), 0);

        juce::AudioBuffer<float> buffer (2, 512);
        buffer.setSample (0, 7, 0.25f);
        stage.process (buffer, 2.0, 1.0);
        EXPECT_EQ (buffer.getSample (0, 7), 0.25f);
    }
}

TEST (PitchShifterStage, WithoutAShifterTheBlockIsLeftAlone)
{
    Stage stage;
    juce::AudioBuffer<float> buffer (2, 300);
    for (int i = 0; i < 300; ++i)
        buffer.setSample (0, i, float (i));
    stage.process (buffer, 2.0, 0.5);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (buffer.getSample (0, i), float (i));
}

TEST (PitchShifterStage, SetsPitchThenFormantOptionThenFormantScaleEveryBlockEvenWhenEmpty)
{
    Stage stage;
    stage.prepare (48000.0, 512);
    RampRun run (stage);
    run.block (300);

    auto* shifter = stage.getShifter();
    const auto fill = stage.getShifterInFill();
    const auto available = stage.getShifterOutAvailable();
    const auto readPos = stage.getShifterOutReadPos();
    const auto shifts = shifter->shifts;
    shifter->numCalls = 0;

    juce::AudioBuffer<float> empty (2, 0);
    stage.process (empty, 2.0, 1.5);

    ASSERT_EQ (shifter->numCalls, 3);
    EXPECT_EQ (std::string (shifter->calls, 3), "pof");
    EXPECT_EQ (shifter->pitch, 2.0);
    EXPECT_EQ (shifter->formantOption, FakeShifter::OptionFormantShifted);
    // The envelope moves by the formant ratio alone: the shifter's scale is relative to the shifted pitch.
    EXPECT_DOUBLE_EQ (shifter->formant, 0.75);
    EXPECT_EQ (shifter->shifts, shifts);
    EXPECT_EQ (stage.getShifterInFill(), fill);
    EXPECT_EQ (stage.getShifterOutAvailable(), available);
    EXPECT_EQ (stage.getShifterOutReadPos(), readPos);
}

TEST (PitchShifterStage, NonFiniteOrOutOfRangeRatiosNeverReachTheShifter)
{
    Stage stage;
    stage.prepare (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 64);
    auto* shifter = stage.getShifter();

    stage.process (buffer, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity());
    EXPECT_EQ (shifter->pitch, 1.0);
    EXPECT_EQ (shifter->formant, 1.0);

    stage.process (buffer, -1.0, 100.0);
    EXPECT_EQ (shifter->pitch, 1.0);
    EXPECT_EQ (shifter->formant, 4.0);

    stage.process (buffer, 0.01, 1.0);
    EXPECT_EQ (shifter->pitch, 0.25);
    EXPECT_EQ (shifter->formant, 4.0);
}

TEST (PitchShifterStage, MonoBufferUsesChannelZeroAndFeedsTheShifterZerosOnChannelOne)
{
    Stage stage;

    // A stereo run first leaves data in the gathering buffer; the next prepare clears it.
    stage.prepare (48000.0, 512);
    RampRun stereo (stage, 2);
    for (int b = 0; b < 4; ++b)
        stereo.block (512);
    EXPECT_GT (stage.getShifter()->maxChannel1Input, 0.0f);

    stage.prepare (48000.0, 512);
    RampRun mono (stage, 1);
    for (int b = 0; b < 10; ++b)
        mono.block (300);

    EXPECT_EQ (stage.getShifter()->maxChannel1Input, 0.0f);
    EXPECT_GT (stage.getShifter()->shifts, 0);
    EXPECT_GE (mono.trail, 0); // shifted output reaches channel 0
}

TEST (PitchShifterStage, ReleaseThenPrepareStartsEmptyAndNothingOldReachesTheOutput)
{
    Stage stage;
    stage.prepare (48000.0, 512);
    RampRun first (stage);
    for (int b = 0; b < 5; ++b)
        first.block (300);
    ASSERT_GT (stage.getShifterOutAvailable() + stage.getShifterInFill(), 0);

    const auto oldId = stage.getShifter()->id;
    stage.reset();
    EXPECT_EQ (stage.getShifter()->resets, 1);
    EXPECT_EQ (stage.getShifter()->id, oldId);
    EXPECT_EQ (stage.getShifterInFill() + stage.getShifterOutAvailable() + stage.getShifterOutReadPos(), 0);
    EXPECT_EQ (stage.getStartDelay(), 321);

    stage.prepare (48000.0, 512);
    EXPECT_NE (stage.getShifter()->id, oldId);
    EXPECT_EQ (stage.getShifterInFill() + stage.getShifterOutAvailable() + stage.getShifterOutReadPos(), 0);

    // A fresh ramp: a 256-sample block must pass wholly unshifted, then the next is shifted.
    RampRun second (stage);
    second.block (256);
    second.block (256);
    EXPECT_EQ (second.tails, (std::vector<int> { 256, 0 }));
    EXPECT_EQ (second.trail, 256);
}

TEST (PitchShifterStage, BlocksLongerThanThePreparedMaximumNeverOverrunTheFifo)
{
    // Prepared for 512 but sent far longer blocks: the stage works through them
    // in pieces that fit its FIFO. Odd lengths exercise compaction on the way.
    Stage stage;
    stage.prepare (48000.0, 512);
    ASSERT_EQ (stage.getFifoLength(), 4096);

    RampRun run (stage);
    for (const int n : { 8192, 3585, 3586, 5000, 12345, 1, 4097, 8192 })
        run.block (n);

    EXPECT_EQ (stage.getFifoLength(), 4096);
    EXPECT_GE (run.trail, 0);
    EXPECT_LT (run.trail, 512);
}

TEST (PitchShifterStage, FifoIsSizedFromThePreparedMaximumBlock)
{
    Stage stage;
    stage.prepare (48000.0, 8192);
    EXPECT_GE (stage.getFifoLength(), 8192 + 511);

    RampRun run (stage);
    for (const int n : { 8191, 8192, 7000, 8192 })
        run.block (n);
}

TEST (PitchShifterStage, ProcessDoesNotAllocate)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    Stage stage;
    stage.prepare (48000.0, 2048);
    std::vector<juce::AudioBuffer<float>> buffers;
    for (const int n : { 0, 1, 300, 512, 513, 2048 })
        buffers.emplace_back (2, n);

    AllocationCounter counter;
    for (int round = 0; round < 20; ++round)
        for (auto& b : buffers)
            stage.process (b, 1.5, 0.8);
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace
