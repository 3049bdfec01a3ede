/*
 * Times the EQ, saturation and compressor units on stereo 512-sample blocks at 48 kHz and reports
 * the cost as a share of the block's own duration. The single-unit benchmarks write settings once,
 * prepare the unit and hand it to runBlocks, which refills a working buffer from one fixed noise
 * block before each in-place process call. The oversampler and combined benchmarks run their own
 * loops with the same input and counter.
 */
#include "dsp/ColorSaturation.h"
#include "dsp/VocalCompressor.h"
#include "dsp/VocalEQ.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // Uniform noise within 0.3 of zero: nextFloat gives 0 to just under 1, so 0 becomes -0.3 and
    // 0.5 becomes 0. The fixed seed repeats the same samples on each run.
    juce::AudioBuffer<float> makeVoiceLikeBlock()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::Random random (1);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));

        return buffer;
    }

    /** Cost per block as a fraction of the block's duration (processing time / audio time). */
    void reportRealTimeFraction (benchmark::State& state)
    {
        state.counters["rt_fraction"] = benchmark::Counter (blockSize / sampleRate,
                                                            benchmark::Counter::kIsIterationInvariantRate
                                                                | benchmark::Counter::kInvert);
    }

    template <typename Unit>
    void runBlocks (benchmark::State& state, Unit& unit)
    {
        const auto source = makeVoiceLikeBlock();
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::ScopedNoDenormals noDenormals;

        for (auto _ : state)
        {
            // Processing overwrites the buffer, so without a fresh copy each block would be the
            // previous output processed again. Passing true reuses the existing allocation; the
            // copy itself is part of the measured time.
            buffer.makeCopyOf (source, true);
            unit.process (buffer, blockSize);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        reportRealTimeFraction (state);
    }
}

static void VocalEQStereo (benchmark::State& state)
{
    VocalEQ unit;
    unit.params.write (1.0f, 6.0f, 800.0f, 1000.0f, 2500.0f);
    unit.prepare (sampleRate, blockSize);
    runBlocks (state, unit);
}
BENCHMARK (VocalEQStereo);

static void ColorSaturationStereo (benchmark::State& state)
{
    ColorSaturation unit;
    unit.params.write (1.0f, 0.0f, (int) state.range (0), 0.5f, 0.5f);
    unit.prepare (sampleRate, blockSize);
    runBlocks (state, unit);
}
BENCHMARK (ColorSaturationStereo)->Arg (ColorSaturation::tape)->Arg (ColorSaturation::tube)->Arg (ColorSaturation::transistor);

/** The colour unit's fixed 4x oversampler alone (up and down, nothing in between): its floor. */
static void ColorOversamplerOnlyStereo (benchmark::State& state)
{
    using Oversampler = juce::dsp::Oversampling<float>;
    Oversampler oversampler (2);
    // Each stage doubles the rate, 48 to 96 to 192 kHz. The second can use wider transitions and
    // less attenuation, since the signal then fills only the lower part of the band.
    oversampler.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    oversampler.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.10f, -80.0f, 0.12f, -65.0f);
    oversampler.initProcessing (blockSize);

    const auto source = makeVoiceLikeBlock();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        juce::dsp::AudioBlock<float> block (buffer);
        oversampler.processSamplesUp (block);
        // The block refers to the buffer's own memory, so the downsampled result lands back in it.
        oversampler.processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFraction (state);
}
BENCHMARK (ColorOversamplerOnlyStereo);

static void VocalCompressorStereo (benchmark::State& state)
{
    VocalCompressor unit;
    unit.params.write (1.0f, 0.0f, -18.0f, 10.0f, 100.0f);
    unit.prepare (sampleRate, blockSize);
    runBlocks (state, unit);
}
BENCHMARK (VocalCompressorStereo);

/** Worst case: every block follows a parameter update, so each unit redesigns first. */
static void AllThreeWithUpdateEveryBlock (benchmark::State& state)
{
    VocalEQ eq;
    ColorSaturation colour;
    VocalCompressor compressor;
    eq.prepare (sampleRate, blockSize);
    colour.prepare (sampleRate, blockSize);
    compressor.prepare (sampleRate, blockSize);

    const auto source = makeVoiceLikeBlock();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::ScopedNoDenormals noDenormals;
    float tone = 0.0f;

    for (auto _ : state)
    {
        // Climbs by 0.01 per block to about 1, then restarts at 0, so the settings keep moving:
        // the EQ's fourth value sweeps from 500 to about 1500, with 0.5 giving 1000. The
        // compressor is rewritten with unchanged values.
        tone = tone > 1.0f ? 0.0f : tone + 0.01f;
        eq.params.write (1.0f, 6.0f, 800.0f, 500.0f + 1000.0f * tone, 2500.0f);
        colour.params.write (1.0f, 0.0f, ColorSaturation::tube, 0.5f, tone);
        compressor.params.write (1.0f, 0.0f, -18.0f, 10.0f, 100.0f);

        buffer.makeCopyOf (source, true);
        eq.process (buffer, blockSize);
        colour.process (buffer, blockSize);
        compressor.process (buffer, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFraction (state);
}
BENCHMARK (AllThreeWithUpdateEveryBlock);
