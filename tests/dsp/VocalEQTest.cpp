/*
 * Tests a decibel-to-gain conversion and VocalEQ, a bell filter whose output is blended with the
 * dry signal by a mix control. Settings go in through params.write, which also advances a change
 * counter, and process is expected to take them at the start of a later block and report them,
 * with the count, through getLastApplied. Audio behaviour is measured by running sines or seeded
 * noise through the unit in place, then correlating at one frequency or comparing samples with a
 * dry copy. The remaining tests cover a writer thread racing the redesign, memory allocation, and
 * the bell's width against an independent analogue formula.
 */
#include "dsp/Decibels.h"
#include "dsp/VocalEQ.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    /** Amplitude of the component at frequencyHz over samples [start, end), by correlation. */
    double amplitudeAt (const float* samples, int start, int end, double frequencyHz, double sampleRate)
    {
        // Two quadrature sums are kept so that the result does not depend on the phase of the
        // component, which the filter shifts.
        double re = 0.0, im = 0.0;

        for (int i = start; i < end; ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * frequencyHz * i / sampleRate;
            re += samples[i] * std::cos (phase);
            im += samples[i] * std::sin (phase);
        }

        // A sine of amplitude a correlates with itself to a * N / 2 over N samples, so 2 / N
        // recovers a. This is exact for a whole number of cycles in the window; end must be
        // greater than start.
        return 2.0 * std::hypot (re, im) / (end - start);
    }

    // Uniform noise in [-1, 1). The fixed seed makes the run repeatable, and the channels differ
    // because they draw in turn from one generator.
    juce::AudioBuffer<float> noise (int channels, int length, int seed)
    {
        juce::AudioBuffer<float> buffer (channels, length);
        juce::Random random (seed);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        return buffer;
    }

    /** Runs a whole buffer through the unit in blocks of blockSize. */
    void processInBlocks (VocalEQ& eq, juce::AudioBuffer<float>& buffer)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            // The last block takes what is left: 48000 samples make 93 blocks of 512 and one of
            // 384.
            const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
            // The view refers to the caller's samples without copying them, so the unit writes its
            // output straight into buffer.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            eq.process (view, n);
        }
    }

    // Compares bit patterns rather than values, so even 0.0 against -0.0 counts as a difference.
    // The shape is taken from a, so b must have at least as many channels and samples.
    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }
}

TEST (DecibelRule, GoldenValuesAndFloor)
{
    // The rule is 10^(dB / 20): -12 dB gives 10^-0.6 = 0.251189.
    EXPECT_NEAR (decibelsToGain (-12.0f), 0.251189f, 1.0e-6f);
    EXPECT_NEAR (decibelsToGain (13.5f), 4.731513f, 1.0e-5f);
    EXPECT_FLOAT_EQ (decibelsToGain (0.0f), 1.0f);
    // The floor includes -100 dB itself: just above it the gain is still about 1e-5, while at or
    // below it the gain is exactly zero. NaN must also end up as silence.
    EXPECT_GT (decibelsToGain (-99.9f), 0.0f);
    EXPECT_EQ (decibelsToGain (-100.0f), 0.0f);
    EXPECT_EQ (decibelsToGain (-140.0f), 0.0f);
    EXPECT_EQ (decibelsToGain (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST (VocalEQ, MixZeroPassesTheBlockBitForBitAndDefersTheRedesign)
{
    VocalEQ eq;
    eq.prepare (rate, blockSize);
    // The arguments are mix, bell gain in dB, a corner, the bell frequency in Hz and the other
    // corner. Writing after prepare leaves these settings pending for process.
    eq.params.write (0.0f, 12.0f, 800.0f, 1000.0f, 2500.0f);
    const auto appliedBefore = eq.getLastApplied().changeCounter;

    auto buffer = noise (2, blockSize, 1);
    const auto original = buffer;
    eq.process (buffer, blockSize);

    EXPECT_TRUE (identical (buffer, original));
    // An unchanged count shows that the pending settings were not consumed while the mix was zero.
    EXPECT_EQ (eq.getLastApplied().changeCounter, appliedBefore);

    // A mix below zero must act as zero, not as a negative blend.
    eq.params.write (-0.5f, 12.0f, 800.0f, 1000.0f, 2500.0f);
    eq.process (buffer, blockSize);
    EXPECT_TRUE (identical (buffer, original));

    // Raising the mix takes the pending settings at that block.
    eq.params.write (1.0f, 12.0f, 800.0f, 1000.0f, 2500.0f);
    eq.process (buffer, blockSize);
    // One redesign catches up with the three writes made since prepare, because it takes the
    // latest values and count instead of replaying each change.
    EXPECT_EQ (eq.getLastApplied().changeCounter, eq.params.changeCounter.load());
    EXPECT_EQ (eq.getLastApplied().bellGainDb, 12.0f);
    EXPECT_FALSE (identical (buffer, original));
}

TEST (VocalEQ, BellBoostsAndCutsByItsGainAtItsFrequency)
{
    struct Case { float gainDb; float bellHz; double sampleRate; };
    // Covers boost and cut, low and high centres and two sample rates; the last case sits close to
    // the 22050 Hz Nyquist limit.
    const Case cases[] = { { 12.0f, 1000.0f, 48000.0 }, { -12.0f, 1000.0f, 48000.0 },
                           { 6.0f, 200.0f, 48000.0 },   { -9.0f, 5000.0f, 44100.0 },
                           { 12.0f, 20000.0f, 44100.0 } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << k.gainDb << " dB at " << k.bellHz << " Hz, " << k.sampleRate << " Hz");

        VocalEQ eq;
        eq.params.write (1.0f, k.gainDb, 800.0f, k.bellHz, 2500.0f);
        eq.prepare (k.sampleRate, blockSize);

        const int length = (int) k.sampleRate;  // one second
        juce::AudioBuffer<float> buffer (1, length);

        for (int i = 0; i < length; ++i)
            buffer.setSample (0, i, 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * k.bellHz * i / k.sampleRate));

        processInBlocks (eq, buffer);

        // Only the second half second is measured, so the filter's start-up transient has died
        // away. Each test frequency completes whole cycles in that window, for example 100 cycles
        // at 200 Hz.
        const auto measured = amplitudeAt (buffer.getReadPointer (0), length / 2, length, k.bellHz, k.sampleRate);
        // A 12 dB boost should turn the 0.1 sine into about 0.398, and 20 * log10(3.98) is 12.
        EXPECT_NEAR (20.0 * std::log10 (measured / 0.1), k.gainDb, 0.1);
    }
}

TEST (VocalEQ, BellLeavesDistantFrequenciesAndZeroGainAlone)
{
    VocalEQ eq;
    eq.params.write (1.0f, 12.0f, 800.0f, 500.0f, 2500.0f);
    eq.prepare (rate, blockSize);

    const int length = 48000;
    juce::AudioBuffer<float> buffer (1, length);

    for (int i = 0; i < length; ++i)
        buffer.setSample (0, i, 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * 15000.0 * i / rate));

    processInBlocks (eq, buffer);
    const auto far = amplitudeAt (buffer.getReadPointer (0), length / 2, length, 15000.0, rate);
    // The 15 kHz tone is almost five octaves above the 500 Hz bell, where little of the 12 dB
    // should remain.
    EXPECT_NEAR (20.0 * std::log10 (far / 0.1), 0.0, 0.5);

    // 0 dB: the bell is flat whatever the mix, and the low-pass/high-pass corners change nothing.
    VocalEQ flat;
    // With a flat bell the wet path equals the dry one, so a mix of 0.7 must return the input. The
    // comparison allows 1e-5 because the samples still go through filter arithmetic.
    flat.params.write (0.7f, 0.0f, 20.0f, 3000.0f, 20000.0f);
    flat.prepare (rate, blockSize);
    auto signal = noise (2, 4096, 7);
    const auto original = signal;
    processInBlocks (flat, signal);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_NEAR (signal.getSample (c, i), original.getSample (c, i), 1.0e-5f);
}

TEST (VocalEQ, PartialMixBlendsDryAndBellLinearlyPerChannel)
{
    const auto input = noise (2, 4096, 3);

    VocalEQ full;
    // The fully wet run supplies the bell output from which the partial mixes are predicted.
    full.params.write (1.0f, 9.0f, 800.0f, 2000.0f, 2500.0f);
    full.prepare (rate, blockSize);
    auto wet = input;
    processInBlocks (full, wet);

    // The 1.5 case checks the upper limit: w becomes 1, so the expected output is the fully wet
    // signal.
    for (const auto mix : { 0.25f, 0.5f, 1.5f })
    {
        SCOPED_TRACE (mix);
        // A new unit for each mix starts from the same filter state as the fully wet run, which
        // the sample-by-sample comparison needs.
        VocalEQ partial;
        partial.params.write (mix, 9.0f, 800.0f, 2000.0f, 2500.0f);
        partial.prepare (rate, blockSize);
        auto out = input;
        processInBlocks (partial, out);

        const auto w = juce::jmin (mix, 1.0f);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_NEAR (out.getSample (c, i), (1.0f - w) * input.getSample (c, i) + w * wet.getSample (c, i), 1.0e-5f);
    }

    // A mono buffer uses the channel-0 filter only: it matches channel 0 of the stereo run.
    VocalEQ mono;
    mono.params.write (1.0f, 9.0f, 800.0f, 2000.0f, 2500.0f);
    mono.prepare (rate, blockSize);
    juce::AudioBuffer<float> monoBuffer (1, input.getNumSamples());
    monoBuffer.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    processInBlocks (mono, monoBuffer);

    // Bitwise equality is possible here because both runs do the same arithmetic on the same
    // samples; 4096 is the length of input.
    EXPECT_EQ (std::memcmp (monoBuffer.getReadPointer (0), wet.getReadPointer (0), sizeof (float) * 4096), 0);
}

TEST (VocalEQ, CornersAtOrAboveNyquistStayFinite)
{
    // At 32 kHz the bell's 20 kHz centre lies above Nyquist; the design is limited below it.
    for (const auto gainDb : { 12.0f, -12.0f })
    {
        VocalEQ eq;
        eq.params.write (1.0f, gainDb, 20000.0f, 20000.0f, 20000.0f);
        eq.prepare (32000.0, blockSize);

        // One second of noise gives an unstable filter time to grow past the limit.
        auto buffer = noise (2, 32000, 11);
        processInBlocks (eq, buffer);

        // A 12 dB bell has a peak gain of about 3.98, so 8 leaves headroom for full-scale noise.
        // NaN fails the check too, since comparing it with less-than is false.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_LT (std::abs (buffer.getSample (c, i)), 8.0f) << "channel " << c << " sample " << i;
    }
}

TEST (VocalEQ, ChangeLandingDuringARedesignIsTakenAtTheNextBlock)
{
    VocalEQ eq;
    eq.prepare (rate, blockSize);

    // An update whose values are stored while a redesign reads them, but whose counter
    // increment comes after the redesign loaded the counter.
    eq.params.write (1.0f, 3.0f, 800.0f, 1000.0f, 2500.0f);
    // The interleaving is acted out on one thread so that it happens on each run: the gain is
    // stored directly, without advancing the counter.
    const auto first = eq.params.changeCounter.load();
    eq.params.bellGainDb.store (-6.0f);
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();
    eq.process (buffer, 64);
    // The redesign may already have read -6 dB, but it must record the old count. That mismatch is
    // what makes the next block look again.
    EXPECT_EQ (eq.getLastApplied().changeCounter, first);

    // Completes the delayed write. The new count must trigger another redesign even if the values
    // were already picked up.
    eq.params.changeCounter.fetch_add (1, std::memory_order_release);
    eq.process (buffer, 64);
    EXPECT_EQ (eq.getLastApplied().changeCounter, first + 1);
    EXPECT_EQ (eq.getLastApplied().bellGainDb, -6.0f);

    // Racing writer: write k stores k into both corner fields, so after every redesign the
    // values must be at least as new as the count recorded with them.
    VocalEQ raced;
    raced.prepare (rate, blockSize);
    // Counts are taken relative to this, so write k corresponds to base + k. Whole numbers up to
    // 20000 are exact in a float, so the corners can be compared with the count directly.
    const auto base = raced.params.changeCounter.load();
    constexpr int writes = 20000;
    std::atomic<bool> done { false };

    std::thread writer ([&]
    {
        for (int k = 1; k <= writes; ++k)
            raced.params.write (1.0f, 0.0f, (float) k, 1000.0f, (float) k);

        done = true;
    });

    // Blocks of four samples keep each pass short, giving many chances to overlap a write.
    juce::AudioBuffer<float> tiny (1, 4);
    tiny.clear();
    int violations = 0;

    while (! done)
    {
        raced.process (tiny, 4);
        const auto& applied = raced.getLastApplied();
        const auto recorded = (float) (applied.changeCounter - base);

        // Values newer than the count are harmless, as the next block redesigns again. With count
        // 8 and values from write 7, the unit would believe it was up to date and could miss the
        // change.
        if (applied.lopassHz < recorded || applied.highpassHz < recorded)
            ++violations;
    }

    // After the join no write is in flight, so one more block must bring in the final settings.
    writer.join();
    raced.process (tiny, 4);

    EXPECT_EQ (violations, 0);
    EXPECT_EQ (raced.getLastApplied().changeCounter, base + writes);
    EXPECT_EQ (raced.getLastApplied().lopassHz, (float) writes);
    EXPECT_EQ (raced.getLastApplied().highpassHz, (float) writes);
}

TEST (VocalEQ, SteadyStateAndRedesignsDoNotAllocate)
{
    VocalEQ eq;
    eq.params.write (1.0f, 6.0f, 800.0f, 1000.0f, 2500.0f);
    eq.prepare (rate, blockSize);
    auto buffer = noise (2, blockSize, 5);
    // One block runs before counting begins, so set-up and first-use work stays out of the
    // measured stretch.
    eq.process (buffer, blockSize);

    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    AllocationCounter counter;

    for (int block = 0; block < 200; ++block)
    {
        // Each pass changes the gain, from -12 to 11 dB, and the centre, from 100 to 10050 Hz, so
        // there is a new design to make in each block.
        eq.params.write (1.0f, (float) (block % 24 - 12), 800.0f, 100.0f + 50.0f * (float) block, 2500.0f);
        eq.process (buffer, blockSize);
    }

    EXPECT_EQ (counter.count(), 0u);
}

namespace
{
    /** Where a bell of gainDb at centreHz with quality q is 3 dB nearer 0 dB than at its centre
        (below and above the centre), for a peaking biquad that is the bilinear transform of the
        analogue bell (s^2 + s A/q + 1) / (s^2 + s / (A q) + 1), A = 10^(gainDb/40), with the
        centre pre-warped. */
    std::pair<double, double> bellEdgesHz (double gainDb, double centreHz, double q, double sampleRate)
    {
        // The bell's gain at its centre is A squared: for 12 dB, A is 1.995 and A squared is 3.98.
        const double a = std::pow (10.0, gainDb / 40.0);
        // copysign moves the target towards 0 dB for either sign: 12 becomes 8.99 and -12 becomes
        // -8.99. The gain must exceed about 3.01 dB in size, or no such edge exists.
        const double target = gainDb - std::copysign (10.0 * std::log10 (2.0), gainDb);
        const auto analogueDb = [&] (double w)
        {
            // w is frequency relative to the centre. At w = 1, d is zero and the ratio reduces to
            // A^4, which is gainDb in decibels.
            const double d = (1.0 - w * w) * (1.0 - w * w);
            return 10.0 * std::log10 ((d + (a * w / q) * (a * w / q)) / (d + (w / (a * q)) * (w / (a * q))));
        };

        // Above the centre the analogue bell falls monotonically towards 0 dB; below it is the mirror image (w -> 1/w).
        double lo = 1.0, hi = 1000.0;
        for (int i = 0; i < 200; ++i)
        {
            // Bisects on a logarithmic scale. Multiplying by gainDb lets one test serve boosts and
            // cuts: while the response is still beyond the target, the edge lies further out and
            // lo moves up.
            const double mid = std::sqrt (lo * hi);
            ((analogueDb (mid) - target) * gainDb > 0.0 ? lo : hi) = mid;
        }

        // Pre-warping makes w = 1 map back to exactly centreHz, since the arctangent undoes the
        // tangent.
        const double warp = std::tan (juce::MathConstants<double>::pi * centreHz / sampleRate);
        const auto toHz = [&] (double w) { return sampleRate / juce::MathConstants<double>::pi * std::atan (w * warp); };
        return { toHz (1.0 / lo), toHz (lo) };
    }
}

TEST (VocalEQ, BellIsThreeDecibelsFromItsPeakWhereAQualityOf0p9PutsIt)
{
    struct Case { float gainDb; float bellHz; double sampleRate; };
    const Case cases[] = { { 12.0f, 1000.0f, 48000.0 }, { -12.0f, 3000.0f, 44100.0 }, { 6.0f, 8000.0f, 48000.0 } };

    for (const auto& k : cases)
    {
        const auto [lowHz, highHz] = bellEdgesHz (k.gainDb, k.bellHz, 0.9, k.sampleRate);
        const double edgeDb = k.gainDb - std::copysign (10.0 * std::log10 (2.0), (double) k.gainDb);

        // Probes the peak and both edges. A wrong quality would leave the peak correct but shift
        // the level at the edges.
        for (const auto& [frequency, expectedDb] : { std::pair { (double) k.bellHz, (double) k.gainDb },
                                                    std::pair { lowHz, edgeDb }, std::pair { highHz, edgeDb } })
        {
            SCOPED_TRACE (testing::Message() << k.gainDb << " dB bell at " << k.bellHz << " Hz, " << k.sampleRate
                                             << " Hz; measured at " << frequency << " Hz");
            VocalEQ eq;
            eq.params.write (1.0f, k.gainDb, 800.0f, k.bellHz, 2500.0f);
            eq.prepare (k.sampleRate, blockSize);

            // The cast applies to the sample rate before the division, giving half a second: 24000
            // samples at 48 kHz.
            const int length = (int) k.sampleRate / 2;
            juce::AudioBuffer<float> buffer (1, length);
            for (int i = 0; i < length; ++i)
                buffer.setSample (0, i, 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / k.sampleRate));
            // Must be read before processing, which overwrites the buffer. The edge frequencies
            // need not fit whole cycles into the window, so measuring input and output alike
            // largely cancels that error.
            const auto input = amplitudeAt (buffer.getReadPointer (0), length / 2, length, frequency, k.sampleRate);

            processInBlocks (eq, buffer);
            const auto output = amplitudeAt (buffer.getReadPointer (0), length / 2, length, frequency, k.sampleRate);
            EXPECT_NEAR (20.0 * std::log10 (output / input), expectedDb, 0.05);
        }
    }
}
