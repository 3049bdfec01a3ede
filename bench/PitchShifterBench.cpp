#include "plugin/PitchShifterStage.h"
#include "plugin/RubberBandLiveShifter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
using Stage = PitchShifterStage<zorvel::RubberBandLiveShifter>;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double blockSeconds = blockSize / rate;

/** Two seconds of a voice-like stereo test signal: a 140 Hz harmonic tone with noise. */
juce::AudioBuffer<float> makeSource()
{
    juce::AudioBuffer<float> source (2, (int) rate * 2);
    juce::Random random (3);
    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 20; ++k)
            v += 0.3 / k * std::sin (2.0 * juce::MathConstants<double>::pi * 140.0 * k * i / rate);
        source.setSample (0, i, float (v) + 0.01f * (random.nextFloat() - 0.5f));
        source.setSample (1, i, float (0.9 * v));
    }
    return source;
}

void copyBlock (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& block, int& pos)
{
    if (pos + blockSize > source.getNumSamples())
        pos = 0;
    for (int c = 0; c < 2; ++c)
        block.copyFrom (c, 0, source, c, pos, blockSize);
    pos += blockSize;
}

/** Preparation at each sample rate: the time is that of the first preparation at
    the rate in this process (the shifter measures its click offsets then, once per
    rate), registered first so no other benchmark has prepared the rate before. */
void BM_PitchShifterStartDelay (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    int delay = 0;
    for (auto _ : state)
    {
        Stage stage;
        stage.prepare (sampleRate, blockSize);
        delay = stage.getStartDelay();
    }
    state.counters["start_delay_samples"] = delay;
    state.counters["start_delay_ms"] = 1000.0 * delay / sampleRate;
}
BENCHMARK (BM_PitchShifterStartDelay)->Arg (8000)->Arg (16000)->Arg (22050)->Arg (32000)->Arg (44100)->Arg (48000)
    ->Arg (88200)->Arg (96000)->Arg (176400)->Arg (192000)->Iterations (1)->Unit (benchmark::kMillisecond);
/** Steady pitch (semitones, argument) with formant 0: cost as a fraction of real time. */
void BM_PitchShifterStageSteady (benchmark::State& state)
{
    const auto source = makeSource();
    juce::AudioBuffer<float> block (2, blockSize);
    Stage stage;
    stage.prepare (rate, blockSize);
    const double pitch = std::exp2 (double (state.range (0)) / 12.0);
    int pos = 0;

    for (int warm = 0; warm < 50; ++warm)
    {
        copyBlock (source, block, pos);
        stage.process (block, pitch, 1.0);
    }

    for (auto _ : state)
    {
        copyBlock (source, block, pos);
        stage.process (block, pitch, 1.0);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.counters["rt_fraction"] = benchmark::Counter (double (state.iterations()) * blockSeconds,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["start_delay_ms"] = 1000.0 * stage.getStartDelay() / rate;
}
BENCHMARK (BM_PitchShifterStageSteady)->Arg (0)->Arg (7)->Arg (12)->Arg (-12)->Arg (24)->Arg (-24)->Unit (benchmark::kMicrosecond);

/** Pitch swept over -24..+24 semitones (4 s period) and formant over -12..+12
    (7 s period): average cost and the worst single block. */
void BM_PitchShifterStageSweep (benchmark::State& state)
{
    const auto source = makeSource();
    juce::AudioBuffer<float> block (2, blockSize);
    Stage stage;
    stage.prepare (rate, blockSize);
    int pos = 0;
    long blockIndex = 0;
    double worst = 0.0, total = 0.0;

    for (auto _ : state)
    {
        const double t = double (blockIndex++) * blockSeconds;
        const double pitch = std::exp2 (2.0 * std::sin (2.0 * juce::MathConstants<double>::pi * t / 4.0));
        const double formant = std::exp2 (std::sin (2.0 * juce::MathConstants<double>::pi * t / 7.0));
        copyBlock (source, block, pos);

        const auto start = std::chrono::steady_clock::now();
        stage.process (block, pitch, formant);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (block.getReadPointer (0));

        worst = std::max (worst, seconds);
        total += seconds;
    }

    state.counters["rt_fraction"] = total / (double (state.iterations()) * blockSeconds);
    state.counters["worst_block_ms"] = 1000.0 * worst;
    state.counters["worst_block_rt_fraction"] = worst / blockSeconds;
    state.counters["underruns"] = (double) stage.getShifter()->getUnderrunCount();
    state.counters["shortfalls"] = (double) stage.getShifter()->getShortfallCount();
}
BENCHMARK (BM_PitchShifterStageSweep)->Iterations (4000)->Unit (benchmark::kMicrosecond);

} // namespace
