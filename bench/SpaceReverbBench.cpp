// Cost of the space reverb per type at 48 kHz in 512-sample stereo blocks, as a fraction of
// real time (rt_fraction = processing time / audio duration).

#include <benchmark/benchmark.h>

#include "dsp/SpaceReverb.h"

#include <memory>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void spaceReverb (benchmark::State& state)
{
    const int type = (int) state.range (0);
    auto space = std::make_unique<SpaceReverb>();
    space->prepare (sampleRate, blockSize);
    space->setParameters (type, 2.0f, 0.5f);

    juce::AudioBuffer<float> input (2, blockSize), block (2, blockSize), wet (2, blockSize);
    std::mt19937 random (1);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, uniform (random));

    // Apply the preset and fill the tail before timing.
    for (int b = 0; b < 50; ++b)
    {
        block.makeCopyOf (input, true);
        space->process (block, blockSize, 0.5f, 0.0f, wet);
    }

    for (auto _ : state)
    {
        block.makeCopyOf (input, true);
        space->process (block, blockSize, 0.5f, 0.0f, wet);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["rt_fraction"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (type == 0 ? "room" : type == 1 ? "hall" : "plate");
}
} // namespace

BENCHMARK (spaceReverb)->Arg (0)->Arg (1)->Arg (2);
