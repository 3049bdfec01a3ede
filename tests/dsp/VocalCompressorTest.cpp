/*
 * Checks the compressor from the outside: levels against closed-form dB values, block handling by
 * comparing the output of separate units. Settings go in through params.write, which advances
 * changeCounter; process picks them up, and getLastApplied shows which ones a unit has taken.
 * Seeded noise gives several units the same input, so their outputs can be compared bit for bit or
 * within a small tolerance. Each compared run uses a fresh unit, because the envelope carries over
 * between blocks. The last two tests cover a concurrent writer and heap allocation.
 */
#include "dsp/Decibels.h"
#include "dsp/VocalCompressor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    // One generator fills the channels in turn, so channels differ from each other while the same
    // seed reproduces the whole buffer. Samples lie in [-amplitude, amplitude).
    juce::AudioBuffer<float> noise (int channels, int length, int seed, float amplitude = 1.0f)
    {
        juce::AudioBuffer<float> buffer (channels, length);
        juce::Random random (seed);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));

        return buffer;
    }

    void processInBlocks (VocalCompressor& unit, juce::AudioBuffer<float>& buffer, int size = blockSize)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += size)
        {
            const auto n = juce::jmin (size, buffer.getNumSamples() - start);
            // The view refers to the caller's samples without copying, so the result lands in
            // buffer itself. The last view is shorter when the length is no multiple of size.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            unit.process (view, n);
        }
    }

    // Compares bits, not values, so 0 and -0 count as different. Only a's dimensions are used: b
    // must have at least as many channels and samples.
    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    double levelDb (const juce::AudioBuffer<float>& buffer, int start, int length)
    {
        return 20.0 * std::log10 (buffer.getRMSLevel (0, start, length));
    }
}

// The make-up in dB is gain - 0.75 x threshold: -18 dB gives 13.5 dB, a factor of 4.7315, and 6 dB
// gain at -20 dB gives 6 + 15 = 21 dB. A threshold of 0 leaves the gain alone.
TEST (VocalCompressor, MakeUpGainGoldenValues)
{
    EXPECT_NEAR (VocalCompressor::makeUpGain (0.0f, -18.0f), 4.731513f, 1.0e-5f);
    EXPECT_NEAR (20.0 * std::log10 (VocalCompressor::makeUpGain (0.0f, -40.0f)), 30.0, 1.0e-5);
    EXPECT_FLOAT_EQ (VocalCompressor::makeUpGain (0.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ (VocalCompressor::makeUpGain (-12.0f, 0.0f), decibelsToGain (-12.0f));
    EXPECT_FLOAT_EQ (VocalCompressor::makeUpGain (6.0f, -20.0f), decibelsToGain (21.0f));
}

TEST (VocalCompressor, MixZeroPassesTheBlockBitForBitAndDefersTheSettings)
{
    VocalCompressor unit;
    unit.prepare (rate, blockSize);
    // Written after prepare, so this change is still pending when the block arrives. Mix 0 must
    // leave it pending, which the unchanged applied counter shows; the same settings with mix 1
    // are then taken in one call.
    unit.params.write (0.0f, 6.0f, -40.0f, 1.0f, 10.0f);
    const auto appliedBefore = unit.getLastApplied().changeCounter;

    auto buffer = noise (2, blockSize, 1);
    const auto original = buffer;
    unit.process (buffer, blockSize);

    EXPECT_TRUE (identical (buffer, original));
    EXPECT_EQ (unit.getLastApplied().changeCounter, appliedBefore);

    unit.params.write (1.0f, 6.0f, -40.0f, 1.0f, 10.0f);
    unit.process (buffer, blockSize);
    EXPECT_EQ (unit.getLastApplied().changeCounter, unit.params.changeCounter.load());
    EXPECT_EQ (unit.getLastApplied().thresholdDb, -40.0f);
}

TEST (VocalCompressor, LoudBurstIsReducedAtFourToOneAfterTheAttack)
{
    // A +-0.5 square wave has a constant peak envelope of -6.02 dB; once the attack has settled the
    // compressed level is T + (L - T) / 4, then raised by the make-up gain (-0.75 T + gain).
    struct Case { float thresholdDb; float gainDb; float attackMs; };
    // The threshold cancels out of the settled level, which comes to L / 4 + gain: -6.02 / 4 =
    // -1.505 dB for the first two cases and -7.505 dB for the third. The cases therefore vary
    // threshold and attack without moving the target.
    const Case cases[] = { { -30.0f, 0.0f, 10.0f }, { -18.0f, 0.0f, 1.0f }, { -18.0f, -6.0f, 100.0f } };
    const double inputDb = 20.0 * std::log10 (0.5);

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "threshold " << k.thresholdDb << " gain " << k.gainDb << " attack " << k.attackMs);

        VocalCompressor unit;
        unit.params.write (1.0f, k.gainDb, k.thresholdDb, k.attackMs, 100.0f);
        unit.prepare (rate, blockSize);

        // 100 ms of silence, then one second of signal, so the envelope has to rise from nothing
        // at the onset. The slowest attack, 100 ms, gets half a second to settle before the level
        // is measured.
        const int silence = 4800, burst = 48000;
        juce::AudioBuffer<float> buffer (1, silence + burst);
        buffer.clear();

        for (int i = 0; i < burst; ++i)
            buffer.setSample (0, silence + i, ((i / 24) % 2 == 0) ? 0.5f : -0.5f);  // 1 kHz square

        processInBlocks (unit, buffer);

        const auto expectedDb = k.thresholdDb + (inputDb - k.thresholdDb) / 4.0 - 0.75 * k.thresholdDb + k.gainDb;
        const auto uncompressedDb = inputDb - 0.75 * k.thresholdDb + k.gainDb;

        // Settled: the last half second of the burst.
        EXPECT_NEAR (levelDb (buffer, silence + burst / 2, burst / 2), expectedDb, 0.05);

        // At the onset the envelope has not caught up: the first samples pass nearly uncompressed.
        EXPECT_GT (std::abs (buffer.getSample (0, silence)), decibelsToGain ((float) expectedDb) * 1.5f);
        EXPECT_LE (20.0 * std::log10 (std::abs (buffer.getSample (0, silence))), uncompressedDb + 1.0e-3);
    }
}

TEST (VocalCompressor, QuietSignalGetsOnlyTheMakeUpGain)
{
    for (const auto thresholdDb : { -40.0f, 0.0f })
    {
        SCOPED_TRACE (thresholdDb);
        VocalCompressor unit;
        unit.params.write (1.0f, 0.0f, thresholdDb, 10.0f, 100.0f);
        unit.prepare (rate, blockSize);

        // Peaks of 0.005 are about -46 dB, under the -40 dB threshold; peaks of 0.9 are about -0.9
        // dB, under 0 dB.
        const auto level = thresholdDb < 0.0f ? 0.005f : 0.9f;  // below the threshold either way
        const auto input = noise (2, 4096, 2, level);
        auto out = input;
        processInBlocks (unit, out);

        const auto g = VocalCompressor::makeUpGain (0.0f, thresholdDb);

        // The tolerance scales with g because rounding error grows with the gain, here about 31.6
        // at -40 dB and 1 at 0 dB.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (out.getSample (c, i), g * input.getSample (c, i), 1.0e-6f * g);
    }
}

TEST (VocalCompressor, PartialMixIsParallelCompression)
{
    const auto input = noise (2, 8192, 3);

    // The two units differ only in mix. The fully wet output already holds the make-up gain, so
    // the half mix must be the plain average of input and wet, which requires gain reduction that
    // does not depend on the mix.
    VocalCompressor full;
    full.params.write (1.0f, 2.0f, -24.0f, 5.0f, 50.0f);
    full.prepare (rate, blockSize);
    auto wet = input;
    processInBlocks (full, wet);

    VocalCompressor half;
    half.params.write (0.5f, 2.0f, -24.0f, 5.0f, 50.0f);
    half.prepare (rate, blockSize);
    auto out = input;
    processInBlocks (half, out);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (c, i), 0.5f * input.getSample (c, i) + 0.5f * wet.getSample (c, i), 1.0e-5f);
}

TEST (VocalCompressor, LongBlocksGoInPreparedPiecesAndMonoUsesChannelZero)
{
    const auto input = noise (2, 2048, 9);

    VocalCompressor pieces;
    pieces.params.write (0.7f, 0.0f, -30.0f, 3.0f, 80.0f);
    pieces.prepare (rate, blockSize);
    auto expected = input;
    processInBlocks (pieces, expected);

    VocalCompressor whole;
    whole.params.write (0.7f, 0.0f, -30.0f, 3.0f, 80.0f);
    whole.prepare (rate, blockSize);
    auto out = input;
    // Bit equality requires the envelope to carry across the internal pieces exactly as it does
    // across four separate calls of 512.
    whole.process (out, out.getNumSamples());  // four times the prepared size
    EXPECT_TRUE (identical (out, expected));

    VocalCompressor mono;
    mono.params.write (0.7f, 0.0f, -30.0f, 3.0f, 80.0f);
    mono.prepare (rate, blockSize);
    juce::AudioBuffer<float> monoBuffer (1, 2048);
    // The two noise channels differ, so a match with the stereo run's channel 0 shows that channel
    // 1 has no influence on it.
    monoBuffer.copyFrom (0, 0, input, 0, 0, 2048);
    processInBlocks (mono, monoBuffer);
    EXPECT_EQ (std::memcmp (monoBuffer.getReadPointer (0), expected.getReadPointer (0), sizeof (float) * 2048), 0);

    // Without prepare, process must leave the samples as they are.
    VocalCompressor unprepared;
    auto untouched = input;
    unprepared.process (untouched, untouched.getNumSamples());
    EXPECT_TRUE (identical (untouched, input));
}

TEST (VocalCompressor, ChangeLandingDuringARedesignIsTakenAtTheNextBlock)
{
    VocalCompressor unit;
    unit.prepare (rate, blockSize);
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();

    unit.params.write (1.0f, 0.0f, -20.0f, 10.0f, 100.0f);
    const auto first = unit.params.changeCounter.load();
    // Imitates a writer caught halfway: the new attack is stored but the counter has not moved.
    // The block must record the old counter, so that the later increment still counts as a change
    // and the settings are read again.
    unit.params.attackMs.store (42.0f);
    unit.process (buffer, 64);
    EXPECT_EQ (unit.getLastApplied().changeCounter, first);

    unit.params.changeCounter.fetch_add (1, std::memory_order_release);
    unit.process (buffer, 64);
    EXPECT_EQ (unit.getLastApplied().changeCounter, first + 1);
    EXPECT_EQ (unit.getLastApplied().attackMs, 42.0f);

    VocalCompressor raced;
    raced.prepare (rate, 8);
    const auto base = raced.params.changeCounter.load();
    constexpr int writes = 20000;
    std::atomic<bool> done { false };

    std::thread writer ([&]
    {
        for (int k = 1; k <= writes; ++k)
            raced.params.write (1.0f, 0.0f, -20.0f, 1.0f + (float) k, 10.0f + (float) k);

        done = true;
    });

    juce::AudioBuffer<float> tiny (1, 4);
    tiny.clear();
    int violations = 0;

    while (! done)
    {
        raced.process (tiny, 4);
        const auto& applied = raced.getLastApplied();
        // Number of writes the recorded counter stands for. Write k stores attack 1 + k and
        // release 10 + k, so a record of 5 needs at least 6 and 15. Newer values are fine, since
        // their counter triggers another update; older ones would stay in force as if current.
        const auto recorded = (float) (applied.changeCounter - base);

        if (applied.attackMs < 1.0f + recorded || applied.releaseMs < 10.0f + recorded)
            ++violations;
    }

    writer.join();
    // The loop can end before the last write was processed, so one more block after the join picks
    // it up.
    raced.process (tiny, 4);

    EXPECT_EQ (violations, 0);
    EXPECT_EQ (raced.getLastApplied().changeCounter, base + writes);
    EXPECT_EQ (raced.getLastApplied().attackMs, 1.0f + writes);
}

TEST (VocalCompressor, SteadyStateAndSettingChangesDoNotAllocate)
{
    VocalCompressor unit;
    unit.params.write (1.0f, 0.0f, -18.0f, 10.0f, 100.0f);
    unit.prepare (rate, blockSize);
    auto buffer = noise (2, 4 * blockSize, 5);
    // Runs one block before counting starts, so that only the steady state is measured.
    unit.process (buffer, blockSize);

    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    AllocationCounter counter;

    for (int block = 0; block < 200; ++block)
    {
        // Each block brings a new counter value, with thresholds from 0 to -39 dB and attacks from
        // 1 to 99 ms, so the settings update runs inside the counted region every time.
        unit.params.write (1.0f, 0.0f, -(float) (block % 40), 1.0f + (float) (block % 99), 100.0f);
        unit.process (buffer, blockSize);
    }

    // Four times the prepared size, so splitting a long block is held to the same rule.
    unit.process (buffer, buffer.getNumSamples());
    EXPECT_EQ (counter.count(), 0u);
}
