// Space reverb frame: skip rule, blend and gain, presets, type changes, mono and long blocks on
// recording fakes; decay time, level limits, width, allocation and tail continuity on the
// freeverb3 classes.

#include <gtest/gtest.h>

#include "dsp/SpaceReverb.h"
#include "support/AllocationCounter.h"
#include "support/RecordingReverbFakes.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
using FakeRoom = BasicVitrelRoomDSP<RecordingReverb, RecordingReverb>;
using FakeHall = BasicVitrelHallDSP<RecordingReverb, RecordingReverb>;
using FakePlate = BasicVitrelPlateDSP<RecordingReverb, RecordingReverb>;
using FakeSpace = BasicSpaceReverb<FakeRoom, FakeHall, FakePlate>;

constexpr double rate = 48000.0;

void fillNoise (juce::AudioBuffer<float>& buffer, int n, unsigned seed, float level = 0.5f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-level, level);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, uniform (random));
}

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** Space reverb on fakes. The hall on pass-through fakes gives wet = 0.7 x + 0.9 (x + 0.8 x) = 2.32 x,
    which makes the blend easy to check. */
struct FakeSpaceTest : ::testing::Test
{
    FakeSpace space;
    juce::AudioBuffer<float> wet { 2, 4096 };

    void SetUp() override
    {
        space.prepare (rate, 512);
        reverbCallLog().clear();
    }

    int countCalls (const char* name) const
    {
        int count = 0;
        for (const auto& call : reverbCallLog())
            count += call.name == name;
        return count;
    }
};

TEST_F (FakeSpaceTest, MixAtOrBelowZeroLeavesTheBlockUntouched)
{
    space.setParameters (0, 1.0f, 0.5f);
    juce::AudioBuffer<float> block (2, 512), original (2, 512);
    fillNoise (block, 512, 1);
    original.makeCopyOf (block);

    for (float mix : { 0.0f, -0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN() })
    {
        EXPECT_FALSE (FakeSpace::isActive (mix));
        space.process (block, 512, mix, 0.0f, wet);
        EXPECT_TRUE (bitIdentical (block, original)) << mix;
    }
    EXPECT_TRUE (reverbCallLog().empty());
    EXPECT_EQ (space.lastApplied.changeCounter, 0); // the preset waits for a running block

    EXPECT_TRUE (FakeSpace::isActive (1.0e-6f));
    space.process (block, 512, 1.0e-6f, 0.0f, wet);
    EXPECT_EQ (countCalls ("processreplace"), 2);
}

TEST_F (FakeSpaceTest, BlendUsesUnlimitedMixAndDecibelGain)
{
    space.setParameters (1, 1.0f, 0.5f);
    struct Case { float mix, gainDb, expected; };
    const Case cases[] = {
        { 1.0f, 0.0f, 2.32f },
        { 0.5f, -12.0f, 0.5f + 0.5f * 0.251189f * 2.32f },
        { 1.5f, 0.0f, -0.5f + 1.5f * 2.32f }, // not limited to 1
        { 0.25f, -100.0f, 0.75f },        { 0.25f, 6.0f, 0.75f + 0.25f * 1.995262f * 2.32f },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> block (2, 256);
        fillNoise (block, 256, 2);
        juce::AudioBuffer<float> dry;
        dry.makeCopyOf (block);
        space.process (block, 256, c.mix, c.gainDb, wet);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_NEAR (block.getSample (ch, i), c.expected * dry.getSample (ch, i), 2e-6) << c.mix << " " << c.gainDb;
    }
}

TEST_F (FakeSpaceTest, MonoBusTakesTheMidOfBothEngineOutputs)
{
    space.setParameters (1, 1.0f, 0.5f);
    space.hall.early.rightGain = 0.0f; // early right silent
    space.hall.late.leftGain = space.hall.late.rightGain = 0.0f;

    juce::AudioBuffer<float> block (1, 300);
    fillNoise (block, 300, 3);
    juce::AudioBuffer<float> dry;
    dry.makeCopyOf (block);
    space.process (block, 300, 1.0f, 0.0f, wet);

    // Engine left = 0.7 x, right = 0: the mono wet is their mid, 0.35 x (the right side alone would be 0).
    for (int i = 0; i < 300; ++i)
        ASSERT_NEAR (block.getSample (0, i), 0.35f * dry.getSample (0, i), 1e-6) << i;
}

TEST_F (FakeSpaceTest, PresetsFollowTailWidthAndType)
{
    struct Case { int type; float tail, width; };
    for (const auto& c : { Case { 0, 5.0f, 0.0f }, Case { 1, 5.0f, 1.0f }, Case { 2, 5.0f, 0.25f },
                           Case { 0, 0.1f, 0.5f }, Case { 7, 2.0f, 0.75f }, Case { -1, 0.3f, 0.5f } })
    {
        const int roomBefore = space.room.params.changeCounter;
        const int hallBefore = space.hall.params.changeCounter;
        const int plateBefore = space.plate.params.changeCounter;
        space.setParameters (c.type, c.tail, c.width);
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        space.process (block, 64, 1.0f, 0.0f, wet);

        if (c.type == 1)
        {
            EXPECT_EQ (space.hall.params.changeCounter, hallBefore + 1);
            EXPECT_FLOAT_EQ (space.hall.params.p8, c.tail);
            EXPECT_FLOAT_EQ (space.hall.params.p5, c.width);
            EXPECT_FLOAT_EQ (space.hall.params.p1, 0.0f); // never written
        }
        else if (c.type == 2)
        {
            EXPECT_EQ (space.plate.params.changeCounter, plateBefore + 1);
            EXPECT_FLOAT_EQ (space.plate.params.p3, c.tail);
            EXPECT_FLOAT_EQ (space.plate.params.p2, c.width);
            EXPECT_FLOAT_EQ (space.plate.params.p15, 1.0f); // never written
        }
        else // Room, also for values outside 0..2
        {
            EXPECT_EQ (space.room.params.changeCounter, roomBefore + 1) << c.type;
            EXPECT_FLOAT_EQ (space.room.params.p6, c.tail);
            EXPECT_FLOAT_EQ (space.room.params.p5, c.width);
            EXPECT_FLOAT_EQ (space.room.params.p8, 0.05f); // never written
            EXPECT_EQ (space.hall.params.changeCounter, hallBefore);
        }
        EXPECT_EQ (space.lastApplied.type, c.type);
    }
}

TEST_F (FakeSpaceTest, OnlyATypeChangeMutesTheEngines)
{
    juce::AudioBuffer<float> block (2, 128);
    block.clear();

    space.setParameters (1, 2.0f, 0.5f); // Room (after preparation) to Hall
    space.process (block, 128, 1.0f, 0.0f, wet);
    EXPECT_EQ (countCalls ("mute"), 6);

    reverbCallLog().clear();
    space.setParameters (1, 3.0f, 0.2f); // same type, other tail and width
    space.process (block, 128, 1.0f, 0.0f, wet);
    EXPECT_EQ (countCalls ("mute"), 0);

    reverbCallLog().clear();
    space.setParameters (2, 3.0f, 0.2f); // Hall to Plate: all six reverbs muted before the plate preset
    space.process (block, 128, 1.0f, 0.0f, wet);
    ASSERT_GE (reverbCallLog().size(), 7u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (reverbCallLog()[i].name, "mute");
    EXPECT_EQ (reverbCallLog()[6].object, &space.plate.late);
    EXPECT_EQ (reverbCallLog()[6].name, "setdccutfreq");

    // A new preparation forgets the last preset, so the next block mutes and writes it again.
    space.prepare (rate, 512);
    reverbCallLog().clear();
    space.process (block, 128, 1.0f, 0.0f, wet);
    EXPECT_EQ (countCalls ("mute"), 6);
    EXPECT_EQ (countCalls ("setdccutfreq"), 1);

    // release: reset mutes every reverb, settings stay
    reverbCallLog().clear();
    space.reset();
    EXPECT_EQ (countCalls ("mute"), 6);
    EXPECT_EQ (space.lastApplied.type, 2);
}

TEST_F (FakeSpaceTest, LongBlocksAndNonFiniteInputStayInBounds)
{
    space.setParameters (1, 1.0f, 0.5f);
    juce::AudioBuffer<float> smallWet (2, 512);
    juce::AudioBuffer<float> block (2, 3000);
    fillNoise (block, 3000, 4);
    juce::AudioBuffer<float> dry;
    dry.makeCopyOf (block);

    // 3000 samples with a 512-sample wet buffer: processed in pieces, every sample blended.
    space.process (block, 5000, 1.0f, 0.0f, smallWet); // n beyond the block is limited to it
    EXPECT_EQ (countCalls ("processreplace"), 2 * 6);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3000; ++i)
            ASSERT_NEAR (block.getSample (ch, i), 2.32f * dry.getSample (ch, i), 2e-6) << i;

    // NaN and infinity never reach an engine.
    block.clear();
    block.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    block.setSample (1, 20, std::numeric_limits<float>::infinity());
    space.process (block, 64, 0.5f, 0.0f, smallWet);
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
            ASSERT_TRUE (std::isfinite (smallWet.getSample (ch, i)));
        }
    }
}

// The writer stores the values, then bumps the counter with release order; the audio thread
// applies each count once. Run under ThreadSanitizer this also checks the hand-over for races.
TEST_F (FakeSpaceTest, ParameterHandOverFromAnotherThread)
{
    std::atomic<bool> done { false };
    std::thread writer ([this, &done] {
        for (int i = 0; i < 2000; ++i)
            space.setParameters (i % 3, 0.5f + 0.001f * (float) i, 0.5f);
        done = true;
    });

    juce::AudioBuffer<float> block (2, 32);
    block.clear();
    while (! done)
    {
        space.process (block, 32, 1.0f, 0.0f, wet);
        reverbCallLog().clear();
    }
    writer.join();
    space.process (block, 32, 1.0f, 0.0f, wet);
    EXPECT_EQ (space.lastApplied.changeCounter, 2000);
    EXPECT_EQ (space.lastApplied.type, 1999 % 3);
    EXPECT_FLOAT_EQ (space.lastApplied.tail, 0.5f + 0.001f * 1999.0f);
}

//==============================================================================
// The freeverb3 classes.

/** Renders an impulse through a space reverb (mix 1, gain 0 dB) and returns the wet signal. */
std::vector<std::vector<float>> renderImpulse (int type, float tail, float width, double seconds)
{
    SpaceReverb space;
    space.prepare (rate, 512);
    space.setParameters (type, tail, width);
    juce::AudioBuffer<float> block (2, 512), wet (2, 512);
    const int total = (int) (seconds * rate);
    std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) total));

    for (int offset = 0; offset < total; offset += 512)
    {
        const int n = std::min (512, total - offset);
        block.clear();
        if (offset == 0)
        {
            block.setSample (0, 0, 1.0f);
            block.setSample (1, 0, 1.0f);
        }
        space.process (block, n, 1.0f, 0.0f, wet);
        for (int c = 0; c < 2; ++c)
            std::copy (block.getReadPointer (c), block.getReadPointer (c) + n, out[(size_t) c].begin() + offset);
    }
    return out;
}

/** Mid-band RT60 (T30): the wet signal through two 1 kHz octave band-passes, Schroeder backward
    integration, least-squares slope of the decay curve between -5 and -35 dB, extrapolated to 60 dB. */
double measureRt60 (std::vector<std::vector<float>> signal)
{
    for (auto& channel : signal)
    {
        for (int stage = 0; stage < 2; ++stage)
        {
            juce::dsp::IIR::Filter<float> bandPass;
            *bandPass.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeBandPass (rate, 1000.0f, 1.41f);
            for (auto& x : channel)
                x = bandPass.processSample (x);
        }
    }

    const size_t n = signal[0].size();
    std::vector<double> edc (n);
    double sum = 0;
    for (size_t i = n; i-- > 0;)
    {
        sum += (double) signal[0][i] * signal[0][i] + (double) signal[1][i] * signal[1][i];
        edc[i] = sum;
    }

    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double db = 10.0 * std::log10 (edc[i] / edc[0] + 1e-30);
        if (db <= -5.0 && db >= -35.0)
        {
            const double t = (double) i / rate;
            sx += t, sy += db, sxx += t * t, sxy += t * db, ++count;
        }
    }
    if (count < 100)
        return 0.0;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

TEST (SpaceReverbReal, DecayTimeFollowsTail)
{
    for (int type : { 0, 1, 2 })
    {
        for (float tail : { 0.5f, 1.0f, 2.0f, 5.0f })
        {
            const auto out = renderImpulse (type, tail, 0.5f, 1.5 * tail + 0.6);
            const double rt60 = measureRt60 (out);
            // ("type %d tail %.1f: T20 %.3f T30 %.3f band T20 %.3f band T30 %.3f\n", type, tail, rt60, measureRt60 (out, false, -35), measureRt60 (out, true), measureRt60 (out, true, -35));
            EXPECT_NEAR (rt60, tail, 0.2 * tail) << "type " << type << " tail " << tail;
            ::testing::Test::RecordProperty ("rt60_type" + std::to_string (type) + "_tail" + std::to_string (tail), std::to_string (rt60));
        }
    }
}

TEST (SpaceReverbReal, MixZeroIsBitTransparentAndKeepsTheTail)
{
    SpaceReverb space;
    space.prepare (rate, 512);
    space.setParameters (2, 2.0f, 0.5f);
    juce::AudioBuffer<float> block (2, 512), wet (2, 512), original;
    fillNoise (block, 512, 5);
    space.process (block, 512, 1.0f, 0.0f, wet); // start a tail

    fillNoise (block, 512, 6);
    original.makeCopyOf (block);
    space.process (block, 512, 0.0f, 0.0f, wet);
    EXPECT_TRUE (bitIdentical (block, original));

    // Raising the mix again resumes the stored tail.
    block.clear();
    space.process (block, 512, 1.0f, 0.0f, wet);
    EXPECT_GT (block.getMagnitude (0, 512), 1.0e-3f);
}

TEST (SpaceReverbReal, RoomAndPlateStayWithin1p1OnFullScaleInput)
{
    for (int type : { 0, 2 })
    {
        SpaceReverb space;
        space.prepare (rate, 512);
        space.setParameters (type, 5.0f, 1.0f);
        juce::AudioBuffer<float> block (2, 512), wet (2, 512);
        float peak = 0;

        for (int b = 0; b < 200; ++b)
        {
            if (b % 2 == 0)
                fillNoise (block, 512, (unsigned) b, 1.0f);
            else
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        block.setSample (c, i, (i / 64) % 2 == 0 ? 1.0f : -1.0f);
            space.process (block, 512, 1.0f, 0.0f, wet);
            peak = std::max (peak, block.getMagnitude (0, 512));
        }
        EXPECT_LE (peak, 1.1f) << type;
        EXPECT_GT (peak, 0.05f) << type;
    }
}

TEST (SpaceReverbReal, PlateWidthZeroGivesIdenticalLateChannels)
{
    const auto out = renderImpulse (2, 2.0f, 0.0f, 1.0);
    // The early reflections (taps within about 0.3 s at this size) stay stereo; after them only
    // the late part sounds, which width 0 folds to the same signal on both sides.
    double energy = 0;
    for (size_t i = (size_t) (0.4 * rate); i < out[0].size(); ++i)
    {
        ASSERT_EQ (out[0][i], out[1][i]) << i;
        energy += (double) out[0][i] * out[0][i];
    }
    EXPECT_GT (energy, 1e-4);

    double earlyDifference = 0;
    for (size_t i = 0; i < (size_t) (0.1 * rate); ++i)
        earlyDifference += std::abs (out[0][i] - out[1][i]);
    EXPECT_GT (earlyDifference, 1e-3);
}

TEST (SpaceReverbReal, NoAllocationPerBlockAndUnchangedSettingsKeepTheTail)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    for (int type : { 0, 1, 2 })
    {
        SpaceReverb space, reference;
        juce::AudioBuffer<float> block (2, 512), wet (2, 512), refBlock (2, 512);
        for (auto* s : { &space, &reference })
        {
            s->prepare (rate, 512);
            s->setParameters (type, 2.0f, 0.5f);
        }

        std::size_t allocations = 0;
        double energy = 0, referenceEnergy = 0, difference = 0;

        for (int b = 0; b < 60; ++b)
        {
            if (b < 4)
                fillNoise (block, 512, (unsigned) b);
            else
                block.clear();
            refBlock.makeCopyOf (block);

            if (b == 20)
                space.setParameters (type, 2.0f, 0.5f); // an unrelated knob moved

            {
                AllocationCounter counter;
                space.process (block, 512, 1.0f, 0.0f, wet);
                if (b > 0)
                    allocations += counter.count();
            }
            reference.process (refBlock, 512, 1.0f, 0.0f, wet);

            if (b >= 20)
            {
                for (int c = 0; c < 2; ++c)
                {
                    for (int i = 0; i < 512; ++i)
                    {
                        const double x = block.getSample (c, i), r = refBlock.getSample (c, i);
                        energy += x * x, referenceEnergy += r * r, difference += (x - r) * (x - r);
                    }
                }
            }
        }

        // A new tail and a type change are applied without allocating too.
        for (auto [newType, newTail] : { std::pair { type, 3.0f }, std::pair { (type + 1) % 3, 1.0f } })
        {
            space.setParameters (newType, newTail, 0.2f);
            AllocationCounter counter;
            space.process (block, 512, 1.0f, 0.0f, wet);
            allocations += counter.count();
        }

        EXPECT_EQ (allocations, 0u) << type;
        ASSERT_GT (referenceEnergy, 1e-6) << type;
        EXPECT_LT (difference, 1e-6 * referenceEnergy) << "re-applied settings changed the tail, type " << type;
    }
}
} // namespace
