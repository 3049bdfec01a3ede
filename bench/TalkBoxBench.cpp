/*
 * Measures how much of one core the talkbox needs at 48 kHz in 512-sample blocks. Carrier and
 * modulator are synthesised and the settings applied before timing starts. One talkbox then
 * processes the same second of input in each iteration, carrying its state over from the last. A
 * clock of its own surrounds the block loop, and the summed time is divided by the audio duration
 * at the end.
 */
#include "dsp/LpcTalkBox.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// 94 blocks of 512 are 48128 samples, or 1.003 s.
constexpr int numBlocks = 94;  // about one second of audio per iteration

/** The talkbox with its working settings on a sawtooth carrier and a noisy, voiced modulator. */
void BM_TalkBox48k512 (benchmark::State& state)
{
    const int total = blockSize * numBlocks;
    std::vector<float> carrier (static_cast<size_t> (total)), voice (static_cast<size_t> (total));
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.1f, 0.1f);
    double phase = 0.0;
    for (int i = 0; i < total; ++i)
    {
        // A 110 Hz sawtooth: the phase stays in [0, 1) and maps to [-1, 1).
        phase += 110.0 / sampleRate;
        phase -= std::floor (phase);
        carrier[static_cast<size_t> (i)] = static_cast<float> (2.0 * phase - 1.0);
        // The sine step of 0.02 radians per sample is about 153 Hz at this rate.
        voice[static_cast<size_t> (i)] = dist (rng) + 0.3f * static_cast<float> (std::sin (0.02 * i));
    }

    LpcTalkBox talkbox;
    talkbox.prepare (sampleRate);
    talkbox.setWet (0.3f);
    talkbox.recalc();
    talkbox.setDry (0.0f);
    talkbox.recalc();
    talkbox.setQuality (1.0f);
    talkbox.recalc();
    talkbox.setSwap (0.0f);
    talkbox.recalc();

    std::vector<float> out0 (blockSize), out1 (blockSize);

    double processingSeconds = 0.0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < numBlocks; ++b)
            talkbox.process (carrier.data() + b * blockSize, voice.data() + b * blockSize,
                             out0.data(), out1.data(), blockSize);
        benchmark::DoNotOptimize (out0.data());
        benchmark::ClobberMemory();
        processingSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    // Processing time divided by the audio duration: 0.005 is 0.5 % of one core.
    const double audioSeconds = static_cast<double> (state.iterations()) * total / sampleRate;
    // The guard avoids a division by zero when no iteration ran.
    const double fraction = audioSeconds > 0.0 ? processingSeconds / audioSeconds : 0.0;
    state.counters["rt_fraction"] = fraction;
    state.counters["rt_percent"] = 100.0 * fraction;
}
} // namespace

BENCHMARK (BM_TalkBox48k512)->Unit (benchmark::kMillisecond);
