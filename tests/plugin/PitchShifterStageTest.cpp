#include "plugin/PitchShifterStage.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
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

/** A stage around the fake, its output as the shifter gives it (no level matching),
    so that every sample tells where it came from. */
struct PlainStage : Stage
{
    PlainStage() { setLevelMatching (false); }
};

/** Feeds a ramp (sample t holds t + 1 on channel 0, t + 1.5 on channel 1) through
    the stage in host blocks and checks every output sample: it is either one of the
    block of silence the FIFO starts with, or a shifted input sample exactly one
    shifter block older (the fake shifter itself adds no delay). */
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

        for (int i = 0; i < n; ++i)
        {
            const auto t = next + i;
            for (int c = 0; c < channels; ++c)
            {
                const auto v = buffer.getSample (c, i);
                if (t < 512)
                {
                    ASSERT_EQ (v, 0.0f) << "sample " << t << " of the starting silence, channel " << c;
                    continue;
                }
                ASSERT_GE (v, FakeShifter::marker) << "sample " << t << " left the stage unshifted, channel " << c;
                const auto source = (long) (v - FakeShifter::marker - (c == 1 ? 0.5f : 0.0f)) - 1;
                ASSERT_EQ (t - source, 512) << "sample " << t << " trails by " << t - source << ", channel " << c;
                ++shifted;
            }
        }

        next += n;
        checkInvariants();
    }

    void checkInvariants() const
    {
        const auto block = (int) stage.getShifterBlockSize();
        EXPECT_GE (stage.getShifterInFill(), 0);
        EXPECT_LT (stage.getShifterInFill(), block);
        // What is waiting covers exactly what has been gathered towards the next shift.
        EXPECT_EQ (stage.getShifterOutAvailable() + stage.getShifterInFill(), block);
        EXPECT_LE (stage.getShifterOutReadPos() + stage.getShifterOutAvailable(), stage.getFifoLength());
    }

    Stage& stage;
    int channels;
    long next = 0;
    long shifted = 0;
};

/** Host block lengths: fixed ones that do and do not divide the shifter's block, far
    longer than prepared, and lengths that change from block to block. */
struct BlockPattern
{
    std::string name;
    std::vector<int> lengths; // repeated in turn
    int blocks;
};

class PitchShifterFifo : public ::testing::TestWithParam<BlockPattern> {};

TEST_P (PitchShifterFifo, EverySampleIsShiftedOneShifterBlockLaterWhateverTheBlockLengths)
{
    const auto& pattern = GetParam();
    PlainStage stage;
    stage.prepare (48000.0, 512);
    EXPECT_EQ (stage.getLatency(), 321 + 512);

    RampRun run (stage);
    for (int b = 0; b < pattern.blocks && ! ::testing::Test::HasFatalFailure(); ++b)
        run.block (pattern.lengths[(size_t) b % pattern.lengths.size()]);

    EXPECT_GT (run.shifted, 0);
    EXPECT_EQ (stage.getFifoLength(), 4096);
}

std::vector<int> randomLengths (int count, int maximum, unsigned seed)
{
    juce::Random random ((juce::int64) seed);
    std::vector<int> lengths;
    for (int i = 0; i < count; ++i)
        lengths.push_back (1 + random.nextInt (maximum));
    return lengths;
}

INSTANTIATE_TEST_SUITE_P (BlockLengths, PitchShifterFifo,
    ::testing::Values (
        BlockPattern { "n512", { 512 }, 8 },
        BlockPattern { "n256", { 256 }, 8 },
        BlockPattern { "n128", { 128 }, 12 },
        BlockPattern { "n64", { 64 }, 24 },
        BlockPattern { "n300", { 300 }, 60 },
        BlockPattern { "n513", { 513 }, 530 },
        BlockPattern { "n1000", { 1000 }, 20 },
        BlockPattern { "n1", { 1 }, 2000 },
        BlockPattern { "n4096", { 4096 }, 4 },
        BlockPattern { "n8192", { 8192 }, 4 },
        BlockPattern { "longerThanTheFifo", { 8192, 3585, 3586, 5000, 12345, 1, 4097 }, 7 },
        BlockPattern { "varying", randomLengths (300, 512, 7), 300 },
        BlockPattern { "varyingWithZeros", { 0, 17, 0, 511, 512, 0, 1, 1023 }, 40 }),
    [] (const ::testing::TestParamInfo<BlockPattern>& info) { return info.param.name; });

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
    EXPECT_EQ (stage.getLatency(), 321 + 512);
    EXPECT_EQ (stage.getShifterBlockSize(), 512u);
    EXPECT_EQ (stage.getFifoLength(), 4096);
    // One shifter block of silence waits in the FIFO, nothing is gathered yet.
    EXPECT_EQ (stage.getShifterInFill(), 0);
    EXPECT_EQ (stage.getShifterOutAvailable(), 512);
    EXPECT_EQ (stage.getShifterOutReadPos(), 0);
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
        EXPECT_EQ (stage.getLatency(), 0);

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
    PlainStage stage;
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

TEST (PitchShifterStage, NonFiniteInputSamplesReachTheShifterAsSilence)
{
    PlainStage stage;
    stage.prepare (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    buffer.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 9, std::numeric_limits<float>::infinity());
    buffer.setSample (0, 11, -std::numeric_limits<float>::infinity());
    stage.process (buffer, 1.0, 1.0);

    buffer.clear();
    stage.process (buffer, 1.0, 1.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (c, i), FakeShifter::marker) << "channel " << c << " sample " << i;
}

TEST (PitchShifterStage, MonoBufferUsesChannelZeroAndFeedsTheShifterZerosOnChannelOne)
{
    PlainStage stage;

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
    EXPECT_GT (mono.shifted, 0); // shifted output reaches channel 0
}

TEST (PitchShifterStage, ResetOrReleaseThenPrepareStartsAgainWithSilenceAndNothingOldReachesTheOutput)
{
    PlainStage stage;
    stage.prepare (48000.0, 512);
    RampRun first (stage);
    for (int b = 0; b < 5; ++b)
        first.block (300);
    ASSERT_GT (stage.getShifterInFill(), 0);

    const auto oldId = stage.getShifter()->id;
    stage.reset();
    EXPECT_EQ (stage.getShifter()->resets, 1);
    EXPECT_EQ (stage.getShifter()->id, oldId);
    EXPECT_EQ (stage.getShifterInFill(), 0);
    EXPECT_EQ (stage.getShifterOutAvailable(), 512);
    EXPECT_EQ (stage.getShifterOutReadPos(), 0);
    EXPECT_EQ (stage.getStartDelay(), 321);

    // After a reset alone: a fresh ramp starts with the block of silence, then
    // its own samples, none of the old ones.
    RampRun afterReset (stage);
    afterReset.block (256);
    afterReset.block (700);
    EXPECT_GT (afterReset.shifted, 0);

    stage.prepare (48000.0, 512);
    EXPECT_NE (stage.getShifter()->id, oldId);
    RampRun afterPrepare (stage);
    afterPrepare.block (256);
    afterPrepare.block (256);
    afterPrepare.block (256);
    EXPECT_EQ (afterPrepare.shifted, 2 * 256);
}

TEST (PitchShifterStage, ProcessDoesNotAllocate)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    Stage stage;
    stage.prepare (48000.0, 2048);
    std::vector<juce::AudioBuffer<float>> buffers;
    for (const int n : { 0, 1, 300, 512, 513, 2048, 5000 })
        buffers.emplace_back (2, n);

    AllocationCounter counter;
    for (int round = 0; round < 20; ++round)
        for (auto& b : buffers)
            stage.process (b, 1.5, 0.8);
    EXPECT_EQ (counter.count(), 0u);
}
/** A shifter that only scales: by `gain`, which a test changes as a pitch move
    changes what a real shifter's formant processing leaves of a high note. */
struct ScalingShifter
{
    enum Option
    {
        OptionFormantShifted = 0x00000000
    };
    typedef int Options;

    ScalingShifter (size_t, size_t, Options) {}
    size_t getBlockSize() const { return 512; }
    size_t getStartDelay() const { return 0; }
    void setPitchScale (double) {}
    void setFormantOption (Options) {}
    void setFormantScale (double) {}
    void reset() {}
    /** Scales, and delays by `lag` samples more than the start delay it reports, as a
        real shifter's smearing puts an onset's energy late. */
    void shift (const float* const* in, float* const* out)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                history[c][(size_t) (written + i) % history[c].size()] = in[c][i];
                out[c][i] = gain * history[c][(size_t) (written + i + history[c].size() - (size_t) lag) % history[c].size()];
            }
        written += 512;
    }

    static inline float gain = 1.0f;
    static inline int lag = 0;
    std::array<std::vector<float>, 2> history { std::vector<float> (8192, 0.0f), std::vector<float> (8192, 0.0f) };
    size_t written = 0;
};

/** Level [dB] of channel 0 of a tone through the stage over `seconds`, in blocks of 300 samples. */
double levelThrough (PitchShifterStage<ScalingShifter>& stage, double seconds, float amplitude, long& t, float nanAt = -1.0f)
{
    constexpr double rate = 48000.0;
    double sum = 0.0;
    long count = 0;
    juce::AudioBuffer<float> buffer (2, 300);
    for (long end = t + (long) (seconds * rate); t < end; t += 300)
    {
        for (int i = 0; i < 300; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, amplitude * (float) std::sin (6.283185307179586 * 220.0 * double (t + i) / rate));
        if (nanAt >= 0.0f && t == 0)
            buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
        stage.process (buffer, 2.0, 1.0);
        // The last fifth of the span: settled.
        if (t >= end - (long) (0.2 * seconds * rate))
            for (int i = 0; i < 300; ++i)
            {
                sum += double (buffer.getSample (0, i)) * buffer.getSample (0, i);
                ++count;
            }
    }
    return 10.0 * std::log10 (sum / double (std::max (count, 1L)) + 1.0e-30);
}

TEST (PitchShifterStage, OutputKeepsTheInputsLevelWhateverTheShifterLeavesOfIt)
{
    PitchShifterStage<ScalingShifter> stage;
    stage.prepare (48000.0, 512);
    const double input = 20.0 * std::log10 (0.5 / std::sqrt (2.0));
    long t = 0;

    // The shifter's output 20 dB down, then 12 dB up, then 20 dB down again: the
    // stage's output stays at the input's level. Then a silence, after which the
    // gain is back at 1, so a new note does not start at the last note's gain.
    for (const float g : { 0.1f, 4.0f, 0.1f })
    {
        ScalingShifter::gain = g;
        const auto level = levelThrough (stage, 0.6, 0.5f, t);
        EXPECT_NEAR (level, input, 0.5) << "shifter gain " << g << " gain " << stage.getLevelGain();
    }
    levelThrough (stage, 3.5, 0.0f, t);
    EXPECT_NEAR (stage.getLevelGain(), 1.0f, 0.01f);

    // Beyond the gain's limits the level follows the shifter again, within them.
    ScalingShifter::gain = 0.001f;
    EXPECT_NEAR (levelThrough (stage, 0.6, 0.5f, t), input - 60.0 + 20.0 * std::log10 (ShiftLevelMatch::maximumGain), 0.5);

    // A non-finite input sample spoils nothing after it.
    ScalingShifter::gain = 0.1f;
    stage.reset();
    t = 0;
    EXPECT_NEAR (levelThrough (stage, 0.6, 0.5f, t, 10.0f), input, 0.5);

    // Off, the output is the shifter's as it comes.
    stage.setLevelMatching (false);
    EXPECT_NEAR (levelThrough (stage, 0.6, 0.5f, t), input - 20.0, 0.1);
    ScalingShifter::gain = 1.0f;
}

/** The shifter puts an onset's energy 20 ms later than its reported delay says:
    while the input's power already rises and the output's does not yet, the gain
    must not chase the difference, or every note would start with a burst. Tone
    bursts (a third of a second, then as much silence) come out no louder than they
    went in when the shifter's loss stays the same, and at most 6 dB louder when
    each burst has a loss of its own (20 dB, then none, as a high note and a low
    one), while the level comes right during each burst. */
TEST (PitchShifterStage, OnsetsTheShifterSmearsComeOutNoLouderThanTheyWentIn)
{
    struct Case
    {
        const char* name;
        float gainOfEvenBursts, gainOfOddBursts, peakAllowance;
    };
    for (const auto& c : { Case { "no loss", 1.0f, 1.0f, 1.12f }, Case { "20 dB lost", 0.1f, 0.1f, 1.12f },
                           Case { "20 dB lost every other burst", 0.1f, 1.0f, 2.0f } })
    {
        ScalingShifter::lag = 960;
        PitchShifterStage<ScalingShifter> stage;
        stage.prepare (48000.0, 512);

        juce::AudioBuffer<float> buffer (2, 256);
        float inputPeak = 0.0f, outputPeak = 0.0f;
        long t = 0;
        for (int burst = 0; burst < 8; ++burst)
        {
            ScalingShifter::gain = burst % 2 == 0 ? c.gainOfEvenBursts : c.gainOfOddBursts;
            double sum = 0.0;
            int count = 0;
            for (int half = 0; half < 2; ++half)
                for (int b = 0; b < 63; ++b, t += 256)
                {
                    const float amplitude = half == 0 ? 0.5f : 0.0f;
                    for (int i = 0; i < 256; ++i)
                        for (int ch = 0; ch < 2; ++ch)
                            buffer.setSample (ch, i, amplitude * (float) std::sin (6.283185307179586 * 330.0 * double (t + i) / 48000.0));
                    inputPeak = std::max (inputPeak, buffer.getMagnitude (0, 0, 256));
                    stage.process (buffer, 2.0, 1.0);
                    outputPeak = std::max (outputPeak, buffer.getMagnitude (0, 0, 256));
                    if (half == 0 && b >= 55)
                        for (int i = 0; i < 256; ++i)
                        {
                            sum += double (buffer.getSample (0, i)) * buffer.getSample (0, i);
                            ++count;
                        }
                }
            if (burst >= 2)
                EXPECT_NEAR (10.0 * std::log10 (sum / count), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 1.0) << c.name << ", burst " << burst;
        }
        EXPECT_LE (outputPeak, inputPeak * c.peakAllowance) << c.name;
    }
    ScalingShifter::gain = 1.0f;
    ScalingShifter::lag = 0;
}

} // namespace
