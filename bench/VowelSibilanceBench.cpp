// Cost of the vowel formant filter and the sibilance detector at 48 kHz, stereo, 512-sample
// blocks, as a fraction of real time ("rt_fraction" = processing time / audio duration).

#include "dsp/SibilanceDetector.h"
#include "dsp/VowelChangerFormantFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void fillNoise (juce::AudioBuffer<float>& buffer, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, dist (rng));
}

benchmark::Counter realTimeFraction()
{
    // Iteration-invariant rate, inverted: elapsed time / (iterations x block duration).
    return benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VowelFormantFilter (benchmark::State& state)
{
    VowelChangerFormantFilter<float> filter;
    filter.prepare ((float) sampleRate);
    filter.setCharacter (0.5f);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    fillNoise (source, 1);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        filter.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["rt_fraction"] = realTimeFraction();
}

void BM_SibilanceDetector (benchmark::State& state)
{
    SibilanceDetector detector;
    detector.prepare (sampleRate, blockSize);

    // A low threshold keeps the power function running, the detector's most expensive path.
    detector.setMicPos ((float) state.range (0) / 100.0f);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize), voice (1, blockSize);
    fillNoise (source, 2);
    fillNoise (voice, 3);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);

        // Every parameter change requests a rebuild; the worst case rebuilds every block.
        if (state.range (1) != 0)
            detector.requestRebuild();

        detector.process (buffer, voice.getReadPointer (0), blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["rt_fraction"] = realTimeFraction();
}
} // namespace

BENCHMARK (BM_VowelFormantFilter);
// Args: micPos x 100, rebuild every block (0/1).
BENCHMARK (BM_SibilanceDetector)->Args ({ 100, 0 })->Args ({ 0, 0 })->Args ({ 0, 1 });
