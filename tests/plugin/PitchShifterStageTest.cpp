#include "plugin/PitchShifterStage.h"
#include "support/AllocationCounter.h"
#include "support/LeadLineProbe.h"
#include "support/ProcessorHarness.h"
#include "support/ScalingShifter.h"
#include "support/ShiftLevelProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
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
/** A 220 Hz tone of `amplitude` through the stage for `seconds`, in blocks of 300
    samples from sample t on (which moves on), a new note from its first sample, with
    a non-finite sample at the start if asked; channel 0 of the output. */
std::vector<float> toneThrough (PitchShifterStage<ScalingShifter>& stage, double seconds, float amplitude, long& t, bool nanAtStart = false)
{
    constexpr double rate = 48000.0;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, 300);
    // As the processor does when a note starts.
    stage.notesChange (0, 0);
    for (long end = t + (long) (seconds * rate); t < end; t += 300)
    {
        for (int i = 0; i < 300; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, amplitude * (float) std::sin (6.283185307179586 * 220.0 * double (t + i) / rate));
        if (nanAtStart && t == 0)
            buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
        stage.process (buffer, 2.0, 1.0);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 300);
    }
    return out;
}

/** Level [dB] of the last fifth of a tone through the stage: settled. */
double levelThrough (PitchShifterStage<ScalingShifter>& stage, double seconds, float amplitude, long& t, bool nanAtStart = false)
{
    const auto out = toneThrough (stage, seconds, amplitude, t, nanAtStart);
    return ShiftLevelProbe::levelDb (out, (long) (0.8 * (double) out.size()), (long) out.size());
}

TEST (PitchShifterStage, OutputKeepsTheInputsLevelWhateverTheShifterLeavesOfIt)
{
    PitchShifterStage<ScalingShifter> stage;
    stage.prepare (48000.0, 512);
    const double input = 20.0 * std::log10 (0.5 / std::sqrt (2.0));
    long t = 0;

    // Notes whose output the shifter turns 20 dB down, then 12 dB up, then 20 dB
    // down again: the stage's output stays at the input's level.
    for (const float g : { 0.1f, 4.0f, 0.1f })
    {
        stage.getShifter()->gain = g;
        const auto level = levelThrough (stage, 0.6, 0.5f, t);
        EXPECT_NEAR (level, input, 0.5) << "shifter gain " << g << " gain " << stage.getLevelGain();
    }

    // The gain holds through a silence, so the note after it is at the input's level
    // from its first 40 ms on (it reaches the output a shifter block late).
    toneThrough (stage, 1.5, 0.0f, t);
    EXPECT_NEAR (stage.getLevelGain(), 10.0f, 0.5f);
    const auto afterSilence = toneThrough (stage, 0.3, 0.5f, t);
    EXPECT_NEAR (ShiftLevelProbe::levelDb (afterSilence, 512, 1920), input, 1.0);

    // Beyond the gain's limits the level follows the shifter again, within them.
    stage.getShifter()->gain = 0.001f;
    EXPECT_NEAR (levelThrough (stage, 0.6, 0.5f, t), input - 60.0 + 20.0 * std::log10 (ShiftLevelMatch::maximumGain), 0.5);

    // A non-finite input sample spoils nothing after it.
    stage.getShifter()->gain = 0.1f;
    stage.reset();
    t = 0;
    EXPECT_NEAR (levelThrough (stage, 0.6, 0.5f, t, true), input, 0.5);

    // Off, the output is the shifter's as it comes.
    stage.setLevelMatching (false);
    EXPECT_NEAR (levelThrough (stage, 0.6, 0.5f, t), input - 20.0, 0.1);
}

/** Runs mono `input` through a stage around the stand-in in blocks of 300 samples;
    `beforeBlock` may move the knobs (the ratios it returns) and the stand-in's gain
    at a block's first sample. Channel 0 of the output, and the input delayed by the
    stage's latency so that the two line up. */
struct StandInRun
{
    std::vector<float> output, alignedInput;
};

StandInRun throughStandIn (const std::vector<float>& input, float shifterGain, bool matching,
                           const std::function<double (long, PitchShifterStage<ScalingShifter>&)>& beforeBlock = {})
{
    PitchShifterStage<ScalingShifter> stage;
    stage.prepare (48000.0, 512);
    stage.setLevelMatching (matching);
    stage.getShifter()->gain = shifterGain;
    StandInRun run;
    run.alignedInput.assign (input.size(), 0.0f);
    std::copy (input.begin(), input.end() - std::min<long> ((long) input.size(), stage.getLatency()), run.alignedInput.begin() + stage.getLatency());
    juce::AudioBuffer<float> buffer (2, 300);
    for (long pos = 0; pos < (long) input.size(); pos += 300)
    {
        const auto n = (int) std::min<long> (300, (long) input.size() - pos);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + pos, n);
        const auto pitch = beforeBlock ? beforeBlock (pos, stage) : 2.0;
        stage.process (buffer, pitch, 1.0);
        run.output.insert (run.output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    return run;
}

/** Voices a user sends in: syllables of a buzz with gaps between them (and a noise
    floor in the gaps, as a microphone has), short noise bursts, a tremolo. */
struct StandInVoice
{
    const char* name;
    std::vector<float> samples;
    std::vector<long> onsets;
};

std::vector<StandInVoice> standInVoices()
{
    constexpr double rate = 48000.0;
    auto syllables = ShiftLevelProbe::buzzSyllables (rate, 8, 250.0, 150.0);
    juce::Random random (17);
    auto noisy = syllables.samples;
    for (auto& v : noisy)
        v += 0.0017f * (2.0f * random.nextFloat() - 1.0f); // -50 dBFS rms
    return { { "syllables", syllables.samples, syllables.onsets },
             { "syllables over a noise floor", noisy, syllables.onsets },
             { "noise bursts of 12 ms", ShiftLevelProbe::noiseBursts (rate, 2.0, 12.0, 100.0, 3), {} },
             { "6 Hz tremolo", ShiftLevelProbe::tremolo (rate, 2.0, 6.0, 4), {} } };
}

/** Where the shifter keeps the level, the stage with its matching is the stage
    without: every 10 ms frame, attacks included, within 0.1 dB. (The matching once
    compared a fast measurement of the output with a slow one of the input, so every
    onset tripped its limit and came out up to 7 dB low.) */
TEST (PitchShifterStage, WhereTheShifterKeepsTheLevelTheMatchingChangesNothing)
{
    for (const auto& voice : standInVoices())
    {
        const auto on = throughStandIn (voice.samples, 1.0f, true), off = throughStandIn (voice.samples, 1.0f, false);
        const auto offPowers = ShiftLevelProbe::framePowers (off.output, 48000.0);
        const auto d = ShiftLevelProbe::differencesDb (ShiftLevelProbe::framePowers (on.output, 48000.0), offPowers,
                                                       ShiftLevelProbe::loudFrames (offPowers, 60.0));
        ASSERT_FALSE (d.empty()) << voice.name;
        EXPECT_GT (ShiftLevelProbe::percentile (d, 0), -0.1) << voice.name;
        EXPECT_LT (ShiftLevelProbe::percentile (d, 100), 0.1) << voice.name;
    }
}

/** Where the shifter loses 30 dB of every sound alike (a high note), the stage's
    output follows the voice itself: once the first syllable has set the gain, every
    10 ms frame within 1 dB of the input's (1st to 99th percentile), each syllable's
    first 40 ms within 1 dB of the input's (the gain holds through the gap before it),
    and the gaps between syllables no louder against the syllables than in the input
    (the noise floor is not pumped up). */
TEST (PitchShifterStage, WhereTheShifterLosesLevelTheOutputFollowsTheVoicesOwnDynamics)
{
    constexpr double rate = 48000.0;
    for (const auto& voice : standInVoices())
    {
        const auto run = throughStandIn (voice.samples, 0.0316f, true);
        const auto in = ShiftLevelProbe::framePowers (run.alignedInput, rate), out = ShiftLevelProbe::framePowers (run.output, rate);
        auto gate = ShiftLevelProbe::loudFrames (in);
        std::fill (gate.begin(), gate.begin() + 50, false); // the first half second: the gain is found
        const auto d = ShiftLevelProbe::differencesDb (out, in, gate);
        EXPECT_NEAR (ShiftLevelProbe::percentile (d, 1), 0.0, 1.0) << voice.name;
        EXPECT_NEAR (ShiftLevelProbe::percentile (d, 99), 0.0, 1.0) << voice.name;

        if (voice.onsets.empty())
            continue;
        const auto a = ShiftLevelProbe::syllableLevels (run.output, voice.onsets, 512, rate);
        const auto b = ShiftLevelProbe::syllableLevels (run.alignedInput, voice.onsets, 512, rate);
        for (size_t k = 1; k < a.attack.size(); ++k)
            EXPECT_NEAR (a.attack[k], b.attack[k], 1.0) << voice.name << ", syllable " << k;

        // The gaps: 50 to 100 ms after each syllable has ended.
        double gapOut = 0.0, gapIn = 0.0, loudOut = 0.0, loudIn = 0.0;
        for (size_t k = 1; k < voice.onsets.size(); ++k)
        {
            const auto gapStart = voice.onsets[k] + 512 + (long) (0.3 * rate);
            gapOut += ShiftLevelProbe::levelDb (run.output, gapStart, (long) (0.05 * rate));
            gapIn += ShiftLevelProbe::levelDb (run.alignedInput, gapStart, (long) (0.05 * rate));
            loudOut += a.sustain[k];
            loudIn += b.sustain[k];
        }
        EXPECT_LE (gapOut - loudOut, gapIn - loudIn + 3.0 * double (voice.onsets.size() - 1)) << voice.name;
    }
}

/** A knob jump on a held note: the shifter's loss changes some 30 ms after the
    knobs do (as the real shifter's output takes the new setting), or a note the
    shifter keeps follows one it lost (no knob moves; the stage is told of the note,
    as the processor tells it). The output never stays more
    than 3 dB above the input for more than 20 ms, and within 300 ms it is back
    within 1 dB of it. */
TEST (PitchShifterStage, AKnobJumpOrANewNoteNeverBlastsAndTheLevelSettlesQuickly)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        const char* name;
        float before, after; // the stand-in's gain
        bool knobsMove;
    };
    const auto noise = ShiftLevelProbe::steadyNoise (rate, 3.0, 9);
    for (const auto& c : { Case { "loss gone with the knobs", 0.0316f, 1.0f, true }, Case { "loss come with the knobs", 1.0f, 0.0316f, true },
                           Case { "loss gone with the note", 0.0316f, 1.0f, false }, Case { "loss come with the note", 1.0f, 0.0316f, false } })
    {
        const long jump = (long) (1.5 * rate) + 100; // within a block of 300
        const auto run = throughStandIn (noise, c.before, true,
                                         [&] (long pos, PitchShifterStage<ScalingShifter>& stage)
                                         {
                                             if (pos >= jump + 1500)
                                                 stage.getShifter()->gain = c.after;
                                             if (! c.knobsMove && jump >= pos && jump < pos + 300)
                                                 stage.notesChange ((int) (jump - pos), 0);
                                             // Not to 1.0: where both ratios are 1 the stage takes it that the shifter keeps the level.
                                             return c.knobsMove && pos >= jump ? 1.5 : 2.0;
                                         });
        const auto in = ShiftLevelProbe::framePowers (run.alignedInput, rate), out = ShiftLevelProbe::framePowers (run.output, rate);
        const auto gate = ShiftLevelProbe::loudFrames (in);
        EXPECT_LE (ShiftLevelProbe::msAbove (out, in, gate, 3.0, 100, in.size()), 20.0) << c.name;
        EXPECT_LE (ShiftLevelProbe::msAbove (out, in, gate, 1.5, 100, 150), 0.0) << c.name << ": before the jump";
        const auto settled = ShiftLevelProbe::differencesDb (std::vector<double> (out.begin() + 190, out.end()),
                                                             std::vector<double> (in.begin() + 190, in.end()),
                                                             std::vector<bool> (gate.begin() + 190, gate.end()));
        EXPECT_NEAR (ShiftLevelProbe::percentile (settled, 50), 0.0, 1.0) << c.name;
    }
}

/** A held low note (A1, a pulse every 18 ms) through a shifter that loses 20 dB and
    puts its pulses half a period later: the output is the shifter's own times a gain
    that stands still once found, with nothing of the waveform in it. After one
    least-squares gain per 20 ms against the shifter's own output, what is left lies
    at least 50 dB under the signal. (The matching once limited each sample's gain by
    the powers over 10 ms and the last half millisecond, so its gain followed the
    pulses: the rest lay some 30 dB under.) */
TEST (PitchShifterStage, ALowNoteComesOutAsTheShiftersOwnTimesASteadyGain)
{
    constexpr double rate = 48000.0;
    const auto pulses = ProcessorHarness::vowel (55.0, (int) (2.0 * rate), rate);
    std::vector<float> outputs[2];
    for (const bool matching : { true, false })
    {
        PitchShifterStage<ScalingShifter> stage;
        stage.prepare (rate, 512);
        stage.setLevelMatching (matching);
        stage.getShifter()->gain = 0.1f;
        stage.getShifter()->lag = 436; // half of A1's period
        juce::AudioBuffer<float> buffer (2, 480);
        for (size_t pos = 0; pos + 480 <= pulses.size(); pos += 480)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, pulses.data() + pos, 480);
            stage.carrierSounds (55.0); // as the processor tells it of the note
            stage.process (buffer, 2.0, 1.0);
            outputs[matching ? 0 : 1].insert (outputs[matching ? 0 : 1].end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);
        }
    }
    EXPECT_LE (LeadLineProbe::residualDb (outputs[0], outputs[1], (long) (0.5 * rate), (long) outputs[0].size(), rate), -50.0);
    EXPECT_NEAR (ShiftLevelProbe::levelDb (outputs[0], (long) rate, (long) rate) - ShiftLevelProbe::levelDb (outputs[1], (long) rate, (long) rate),
                 20.0, 0.5);
}

/** An absurd sample (finite but huge, infinite, NaN) passes as the shifter makes
    it, is never amplified into an overflow, and leaves the level right 100 ms after it. */
TEST (PitchShifterStage, AbsurdSamplesAreNeverAmplifiedAndSpoilNothingAfterThem)
{
    constexpr double rate = 48000.0;
    const auto clean = ShiftLevelProbe::steadyNoise (rate, 1.5, 4);
    const auto reference = throughStandIn (clean, 0.1f, true);
    for (const float bad : { 1.0e10f, 3.0e38f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN() })
    {
        auto input = clean;
        input[(size_t) rate / 2] = bad;
        const auto run = throughStandIn (input, 0.1f, true);
        for (size_t i = 0; i < run.output.size(); ++i)
        {
            if (i != (size_t) rate / 2 + 512 || std::isfinite (bad))
            {
                ASSERT_TRUE (std::isfinite (run.output[i])) << bad << " at " << i;
            }
        }
        EXPECT_LE (std::abs (run.output[(size_t) rate / 2 + 512]), std::isfinite (bad) ? 0.1f * std::abs (bad) : 0.0f) << bad;
        const auto after = (long) (0.6 * rate) + 512;
        EXPECT_NEAR (ShiftLevelProbe::levelDb (run.output, after, (long) rate), ShiftLevelProbe::levelDb (reference.output, after, (long) rate), 0.2) << bad;
    }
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
        PitchShifterStage<ScalingShifter> stage;
        stage.prepare (48000.0, 512);
        stage.getShifter()->lag = 960;

        juce::AudioBuffer<float> buffer (2, 256);
        float inputPeak = 0.0f, outputPeak = 0.0f;
        long t = 0;
        for (int burst = 0; burst < 8; ++burst)
        {
            stage.getShifter()->gain = burst % 2 == 0 ? c.gainOfEvenBursts : c.gainOfOddBursts;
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
                    if (b == 0)
                        stage.notesChange (0, 0); // each burst a note, from its note-on to its note-off
                    stage.carrierSounds (half == 0 ? 330.0 : 0.0);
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
            {
                EXPECT_NEAR (10.0 * std::log10 (sum / count), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 1.0) << c.name << ", burst " << burst;
            }
        }
        EXPECT_LE (outputPeak, inputPeak * c.peakAllowance) << c.name;
    }
}

} // namespace
