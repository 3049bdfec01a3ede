/*
 * Checks a saturation unit from outside: its harmonics, level bounds, tone filter, gain, block
 * handling, parameter hand-over and allocations. A typical test writes the parameters, prepares
 * the unit, runs a generated sine or seeded noise through it in place and then judges the buffer,
 * by its amplitude at single frequencies, by its peak or bit for bit. Parameter updates are marked
 * by a change counter, which some tests compare with the one the unit last applied. The last test
 * rebuilds the chain from framework parts and compares the two outputs sample by sample.
 */
#include "dsp/ColorSaturation.h"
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

    // Correlates the range with a cosine and a sine, so the phase of the tone does not matter. The
    // factor 2 / N gives back a sine's own amplitude when the range holds whole periods: 4800
    // samples at 48 kHz are 100 periods of 1 kHz.
    double amplitudeAt (const float* samples, int start, int end, double frequencyHz, double sampleRate)
    {
        double re = 0.0, im = 0.0;

        for (int i = start; i < end; ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * frequencyHz * i / sampleRate;
            re += samples[i] * std::cos (phase);
            im += samples[i] * std::sin (phase);
        }

        return 2.0 * std::hypot (re, im) / (end - start);
    }

    juce::AudioBuffer<float> sine (int channels, int length, double frequencyHz, float amplitude)
    {
        juce::AudioBuffer<float> buffer (channels, length);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequencyHz * i / rate));

        return buffer;
    }

    // The seed fixes the sequence, so equal arguments give equal buffers. One generator runs on
    // through the channels, so they get different noise, with values from -1 to below 1.
    juce::AudioBuffer<float> noise (int channels, int length, int seed)
    {
        juce::AudioBuffer<float> buffer (channels, length);
        juce::Random random (seed);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        return buffer;
    }

    // The views share the buffer's memory, so the unit writes its output straight back into it.
    // The last view may be short: 9600 samples in blocks of 512 end with one of 384.
    void processInBlocks (ColorSaturation& unit, juce::AudioBuffer<float>& buffer, int size = blockSize)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += size)
        {
            const auto n = juce::jmin (size, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            unit.process (view, n);
        }
    }

    // Compares bytes, so 0.0 and -0.0 count as different. Both buffers must have the same shape,
    // as the sizes are taken from the first alone.
    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    // The peak, unlike the ratios, is an absolute level, taken over the whole output including its
    // start.
    struct Harmonics
    {
        double second = 0.0;  // relative to the fundamental
        double third = 0.0;
        double total = 0.0;   // harmonics 2..9, rms sum
        float peak = 0.0f;
    };

    /** Saturates a 1 kHz sine of the given amplitude (mix 1, 0 dB, tone 1) and measures its harmonics. */
    Harmonics measure (int type, float drive, float amplitude)
    {
        ColorSaturation unit;
        unit.params.write (1.0f, 0.0f, type, drive, 1.0f);
        unit.prepare (rate, blockSize);

        auto buffer = sine (1, 9600, 1000.0, amplitude);
        processInBlocks (unit, buffer);

        const auto* y = buffer.getReadPointer (0);
        // The first 4800 samples are left out to let the filters settle. The rest holds whole
        // periods of 1 kHz and of its multiples, so the harmonics do not leak into each other's
        // reading.
        const auto h1 = amplitudeAt (y, 4800, 9600, 1000.0, rate);
        Harmonics h;
        double sum = 0.0;

        for (int k = 2; k <= 9; ++k)
        {
            const auto a = amplitudeAt (y, 4800, 9600, 1000.0 * k, rate) / h1;
            sum += a * a;

            if (k == 2) h.second = a;
            if (k == 3) h.third = a;
        }

        // Ratios of 0.3 and 0.4 with nothing else would give a total of 0.5.
        h.total = std::sqrt (sum);
        h.peak = buffer.getMagnitude (0, 0, buffer.getNumSamples());
        return h;
    }
}

// The corner is linear in the tone: 0.5 gives 500 + 19500 * 0.5 = 10250 Hz.
TEST (ColorSaturation, ToneCornerGoldenValues)
{
    EXPECT_FLOAT_EQ (ColorSaturation::toneCornerHz (0.0f), 500.0f);
    EXPECT_FLOAT_EQ (ColorSaturation::toneCornerHz (0.5f), 10250.0f);
    EXPECT_FLOAT_EQ (ColorSaturation::toneCornerHz (1.0f), 20000.0f);
    EXPECT_FLOAT_EQ (ColorSaturation::toneCornerHz (0.2f), 500.0f + 19500.0f * 0.2f);
}

// Settings written with a mix of 0 have to stay pending: the first block leaves the last applied
// counter where it was, and the first block with a mix above 0 catches up.
TEST (ColorSaturation, MixZeroPassesTheBlockBitForBitAndDefersTheRedesign)
{
    ColorSaturation unit;
    unit.prepare (rate, blockSize);
    unit.params.write (0.0f, 6.0f, ColorSaturation::tube, 1.0f, 0.0f);
    // Read after the write, so that just the process() call below could move it.
    const auto appliedBefore = unit.getLastApplied().changeCounter;

    auto buffer = noise (2, blockSize, 1);
    const auto original = buffer;
    unit.process (buffer, blockSize);

    EXPECT_TRUE (identical (buffer, original));
    EXPECT_EQ (unit.getLastApplied().changeCounter, appliedBefore);

    // The buffer still holds the original noise here, so the last check shows that the wet path
    // has come into play.
    unit.params.write (0.5f, 6.0f, ColorSaturation::tube, 1.0f, 0.0f);
    unit.process (buffer, blockSize);
    EXPECT_EQ (unit.getLastApplied().changeCounter, unit.params.changeCounter.load());
    EXPECT_FALSE (identical (buffer, original));
}

TEST (ColorSaturation, EachCurveAddsHarmonicsThatGrowWithDriveAndStaysBounded)
{
    // Transistor's cube term first cancels part of the tanh's own cubic term, so its growth
    // with drive shows on a hot (+6 dBFS) input; Tape and Tube grow at moderate levels.
    struct Case { int type; float amplitude; bool even; };
    // The flag picks what has to grow with drive: the second harmonic for Tube, whose curve is not
    // symmetric, and the sum of harmonics for the other two.
    const Case cases[] = { { ColorSaturation::tape, 0.5f, false },
                           { ColorSaturation::tube, 0.5f, true },
                           { ColorSaturation::transistor, 2.0f, false } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "curve " << k.type);
        // Lies below any ratio, so drive 0 passes and the later drives each have to add more than
        // 0.005.
        double previous = -1.0;

        for (const auto drive : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (drive);
            const auto h = measure (k.type, drive, k.amplitude);
            const auto grown = k.even ? h.second : h.total;

            EXPECT_GT (grown, previous + 0.005);
            previous = grown;

            // Symmetric curves make no even harmonics; Tube does once driven.
            if (! k.even)
            {
                EXPECT_LT (h.second, 1.0e-3);
            }

            // The tanh ends at 1; the extra 0.1 leaves room for overshoot in the filtering after
            // it.
            EXPECT_LE (h.peak, 1.1f);
        }

        EXPECT_GT (previous, 0.05);  // clearly audible harmonics at full drive
    }

    // Whatever the level and drive, the tanh holds the wet signal within +-1 before the tone filter;
    // the down-sampler's ringing on a hard-clipped full-band signal adds at most about a factor 2.
    for (const auto type : { 0, 1, 2, 7 })
        for (const auto amplitude : { 1.0f, 10.0f, 1000.0f })
        {
            ColorSaturation unit;
            unit.params.write (1.0f, 0.0f, type, 5.0f, 1.0f);  // drive is clamped to 1
            unit.prepare (rate, blockSize);
            // The type doubles as the seed, so each one gets its own noise. Type 7 lies beyond the
            // 0 to 2 that the allocation test cycles through and has to keep the same bound.
            auto buffer = noise (2, 4096, type);
            buffer.applyGain (amplitude);
            processInBlocks (unit, buffer);
            EXPECT_LE (buffer.getMagnitude (0, 4096), 2.5f) << "type " << type << " amplitude " << amplitude;
        }
}

TEST (ColorSaturation, ToneSetsTheLowPassCorner)
{
    // Drive 0 and a small 4 kHz sine: the tanh is nearly linear, so the tone low-pass shows.
    auto levelDb = [] (float tone)
    {
        ColorSaturation unit;
        unit.params.write (1.0f, 0.0f, ColorSaturation::tape, 0.0f, tone);
        unit.prepare (rate, blockSize);
        auto buffer = sine (1, 9600, 4000.0, 0.05f);
        processInBlocks (unit, buffer);
        // Dividing by the input amplitude makes 0 dB mean an unchanged level.
        return 20.0 * std::log10 (amplitudeAt (buffer.getReadPointer (0), 4800, 9600, 4000.0, rate) / 0.05);
    };

    // First-order low-pass at 500 Hz (designed at 192 kHz): about -18 dB at 4 kHz.
    EXPECT_NEAR (levelDb (0.0f), -18.1, 0.5);
    // With the corner at 20 kHz, a 4 kHz tone loses 10 * log10 (1 + 0.04), about 0.17 dB, which
    // the tolerance covers.
    EXPECT_NEAR (levelDb (1.0f), 0.0, 0.3);
    // The squared frequency ratio is about 0.152, so the expected level is about -0.62 dB.
    EXPECT_NEAR (levelDb (0.5f), -10.0 * std::log10 (1.0 + std::pow (4000.0 / 10250.0, 2.0)), 0.3);
}

TEST (ColorSaturation, GainScalesOnlyTheWetPart)
{
    const auto input = noise (2, 4096, 4);

    auto render = [&input] (float gainDb)
    {
        ColorSaturation unit;
        unit.params.write (0.5f, gainDb, ColorSaturation::tube, 0.6f, 0.5f);
        unit.prepare (rate, blockSize);
        auto out = input;
        processInBlocks (unit, out);
        return out;
    };

    const auto unity = render (0.0f);
    const auto cut = render (-12.0f);
    // This is -12 dB as a factor, 10^(-12 / 20).
    const auto g = 0.251189f;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // At a mix of 0.5 the dry half is half the input, without delay. Taking it off both
            // outputs leaves the wet halves, which may differ by the gain alone.
            const auto dry = 0.5f * input.getSample (c, i);
            ASSERT_NEAR (cut.getSample (c, i) - dry, g * (unity.getSample (c, i) - dry), 1.0e-5f);
        }
}

// The same noise goes through in pieces, in one long call and as channel 0 alone, and the results
// must match bit for bit. That needs filter states that run on from piece to piece and channels
// that do not affect each other.
TEST (ColorSaturation, LongBlocksGoInPreparedPiecesAndMonoUsesChannelZero)
{
    const auto input = noise (2, 2048, 9);

    ColorSaturation pieces;
    pieces.params.write (0.8f, 3.0f, ColorSaturation::transistor, 0.7f, 0.3f);
    pieces.prepare (rate, blockSize);
    auto expected = input;
    processInBlocks (pieces, expected, blockSize);

    ColorSaturation whole;
    whole.params.write (0.8f, 3.0f, ColorSaturation::transistor, 0.7f, 0.3f);
    whole.prepare (rate, blockSize);
    auto out = input;
    whole.process (out, out.getNumSamples());  // four times the prepared size

    EXPECT_TRUE (identical (out, expected));

    ColorSaturation mono;
    mono.params.write (0.8f, 3.0f, ColorSaturation::transistor, 0.7f, 0.3f);
    mono.prepare (rate, blockSize);
    juce::AudioBuffer<float> monoBuffer (1, 2048);
    monoBuffer.copyFrom (0, 0, input, 0, 0, 2048);
    processInBlocks (mono, monoBuffer);

    EXPECT_EQ (std::memcmp (monoBuffer.getReadPointer (0), expected.getReadPointer (0), sizeof (float) * 2048), 0);

    // Before any prepare there are no buffers: the unit leaves the block alone.
    ColorSaturation unprepared;
    auto untouched = input;
    unprepared.process (untouched, untouched.getNumSamples());
    EXPECT_TRUE (identical (untouched, input));
}

TEST (ColorSaturation, ToneCornerAboveNyquistStaysFinite)
{
    // At 8 kHz the oversampled rate is 32 kHz, so a 20 kHz tone corner lies above its Nyquist.
    ColorSaturation unit;
    unit.params.write (1.0f, 0.0f, ColorSaturation::tape, 1.0f, 1.0f);
    unit.prepare (8000.0, blockSize);
    auto buffer = noise (2, 16000, 2);
    processInBlocks (unit, buffer);

    // A NaN fails this as well, since comparing it with a number by less-than is false.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_LT (std::abs (buffer.getSample (c, i)), 2.5f) << "channel " << c << " sample " << i;
}

// The first part plays out one fixed interleaving on a single thread; the second lets a writer
// thread race against process().
TEST (ColorSaturation, ChangeLandingDuringARedesignIsTakenAtTheNextBlock)
{
    ColorSaturation unit;
    unit.prepare (rate, blockSize);
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();

    unit.params.write (1.0f, 0.0f, 0, 0.0f, 0.2f);
    const auto first = unit.params.changeCounter.load();
    unit.params.tone.store (0.9f);  // values of the next update, stored before its counter moves
    unit.process (buffer, 64);
    // Whether the early tone was already used is left open. What counts is that the old counter is
    // recorded, so that the increment below still shows up as a change.
    EXPECT_EQ (unit.getLastApplied().changeCounter, first);

    // Release order makes the tone stored before it visible to a reader that acquires the new
    // count.
    unit.params.changeCounter.fetch_add (1, std::memory_order_release);
    unit.process (buffer, 64);
    EXPECT_EQ (unit.getLastApplied().changeCounter, first + 1);
    EXPECT_EQ (unit.getLastApplied().tone, 0.9f);

    // Racing writer: write k stores k / writes as the tone; a recorded count never has older values.
    ColorSaturation raced;
    raced.prepare (rate, 8);
    // The counter need not be 0 after prepare(); write k brings it to base + k.
    const auto base = raced.params.changeCounter.load();
    constexpr int writes = 5000;
    std::atomic<bool> done { false };

    std::thread writer ([&]
    {
        for (int k = 1; k <= writes; ++k)
            raced.params.write (1.0f, 0.0f, 0, 0.0f, (float) k / writes);

        done = true;
    });

    juce::AudioBuffer<float> tiny (1, 4);
    tiny.clear();
    int violations = 0;

    while (! done)
    {
        raced.process (tiny, 4);
        const auto& applied = raced.getLastApplied();

        // At count base + 2500 the tone must be at least 0.5. A newer tone beside an older count
        // is allowed, because the next count brings another update.
        if (applied.tone < (float) (applied.changeCounter - base) / writes)
            ++violations;
    }

    writer.join();
    // The loop can end before the last write was picked up, so one more block follows once the
    // writer has finished.
    raced.process (tiny, 4);

    EXPECT_EQ (violations, 0);
    EXPECT_EQ (raced.getLastApplied().changeCounter, base + writes);
    EXPECT_EQ (raced.getLastApplied().tone, 1.0f);
}

TEST (ColorSaturation, SteadyStateAndRedesignsDoNotAllocate)
{
    ColorSaturation unit;
    unit.params.write (1.0f, 0.0f, ColorSaturation::tube, 0.5f, 0.5f);
    unit.prepare (rate, blockSize);
    auto buffer = noise (2, 4 * blockSize, 5);
    // Runs one block before counting starts, so that anything set up on first use stays out of the
    // count.
    unit.process (buffer, blockSize);

    // A count of 0 would prove nothing without a working counter, so the test is skipped instead
    // of passing.
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    AllocationCounter counter;

    for (int block = 0; block < 100; ++block)
    {
        // Every block gets a new update. Curves repeat after 3 blocks and tones after 10, so all
        // 30 pairs come up within the 100 blocks.
        unit.params.write (1.0f, 0.0f, block % 3, 0.5f, (float) (block % 10) / 10.0f);
        unit.process (buffer, blockSize);
    }

    unit.process (buffer, buffer.getNumSamples());  // longer than prepared
    EXPECT_EQ (counter.count(), 0u);
}

// The unit against the chain built from the framework's own pieces: its 4x oversampler
// (two polyphase IIR half-band stages at maximum quality, no integer latency), the curve,
// tanh, the first-order tone low-pass at four times the rate, and the mix.
TEST (ColorSaturation, MatchesTheChainBuiltFromTheFrameworksOversampler)
{
    struct Case
    {
        int type;
        float mix, gainDb, drive, tone;
        int channels;
    };
    for (const auto& c : { Case { ColorSaturation::tape, 1.0f, 0.0f, 0.5f, 0.5f, 2 },
                           Case { ColorSaturation::tube, 0.6f, -4.0f, 1.0f, 0.1f, 2 },
                           Case { ColorSaturation::transistor, 0.8f, 3.0f, 0.7f, 0.9f, 1 } })
    {
        SCOPED_TRACE (c.type);
        const auto input = noise (c.channels, 8 * blockSize, 21 + c.type);

        ColorSaturation unit;
        unit.params.write (c.mix, c.gainDb, c.type, c.drive, c.tone);
        unit.prepare (rate, blockSize);
        auto out = input;
        processInBlocks (unit, out);

        // The second argument is the number of doubling stages, so the rate goes up by 2 * 2 = 4.
        // The object has two channels even when the case uses one.
        juce::dsp::Oversampling<float> oversampler (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler.initProcessing (blockSize);
        oversampler.reset();
        // One filter per channel, declared outside the block loop because its state must run on
        // from block to block.
        juce::dsp::IIR::Filter<float> tone[2];
        for (auto& f : tone)
            f.coefficients = juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (4.0 * rate, ColorSaturation::toneCornerHz (c.tone));
        const float g = std::pow (10.0f, 0.05f * c.gainDb);

        auto expected = input;
        for (int start = 0; start < expected.getNumSamples(); start += blockSize)
        {
            juce::dsp::AudioBlock<float> block (expected.getArrayOfWritePointers(), (size_t) c.channels, (size_t) start, (size_t) blockSize);
            juce::AudioBuffer<float> dry (c.channels, blockSize);
            // The dry signal is saved first because processSamplesDown() writes the wet signal
            // over this range of the buffer.
            for (int ch = 0; ch < c.channels; ++ch)
                dry.copyFrom (ch, 0, expected, ch, start, blockSize);

            auto up = oversampler.processSamplesUp (block);
            for (int ch = 0; ch < c.channels; ++ch)
                for (size_t i = 0; i < up.getNumSamples(); ++i)
                {
                    const float x = up.getSample (ch, (int) i);
                    // At full drive Tube turns 1 and -1 into 1.5 and -0.5, and this asymmetry
                    // makes the even harmonics; the other two curves are odd functions. Tape is a
                    // plain gain, 3 at drive 0.5, and leaves the bending to the tanh.
                    float y = c.type == ColorSaturation::tube         ? x + 0.5f * c.drive * x * x
                              : c.type == ColorSaturation::transistor ? x + 0.3f * c.drive * x * x * x
                                                                       : x * (1.0f + 4.0f * c.drive);
                    y = tone[ch].processSample (std::tanh (y));
                    up.setSample (ch, (int) i, y);
                }
            oversampler.processSamplesDown (block);
            // The buffer holds the wet signal by now, so the gain belongs to that term and not to
            // the dry one.
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    expected.setSample (ch, start + i, (1.0f - c.mix) * dry.getSample (ch, i) + c.mix * g * expected.getSample (ch, start + i));
        }

        float maxDiff = 0.0f, peak = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                maxDiff = std::max (maxDiff, std::abs (out.getSample (ch, i) - expected.getSample (ch, i)));
                peak = std::max (peak, std::abs (expected.getSample (ch, i)));
            }
        // The tolerance below is relative, about 114 dB under the peak, so the reference first has
        // to carry a real signal.
        ASSERT_GT (peak, 0.1f);
        EXPECT_LT (maxDiff, 2.0e-6f * peak) << "peak " << peak;
    }
}
