// The whole audio road through the processor: 8 voices, every insert on,
// at 44.1 and 48 kHz in blocks of 64 and 512, pitch knob at 0 or shifted. Reports the cost as a fraction of
// one core ("rt_fraction") and the slowest block against its real-time budget
// ("worst_block_of_budget": 0.25 means a block took a quarter of its duration).

#include "support/ProcessorHarness.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
void BM_Processor (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    const bool effects = state.range (2) != 0;
    const float pitch = (float) state.range (3);

    juce::ScopedJuceInitialiser_GUI juce;
    ProcessorHarness h;
    if (effects)
        for (auto [id, value] : { std::pair { "eqMix", 1.0f }, { "colorMix", 1.0f }, { "colorDrive", 0.5f },
                                  { "compressMix", 1.0f }, { "spaceMix", 0.5f }, { "spaceType", 1.0f },
                                  { "micPos", 0.5f } })
            h.set (id, value);
    h.set ("pitch", pitch);
    h.set ("waveShape", 1.0f);
    h.prepare (rate, blockSize);

    const int blocksPerSecond = (int) std::ceil (rate / blockSize);
    const auto voice = ProcessorHarness::vowel (150.0, blockSize * blocksPerSecond, rate);
    juce::AudioBuffer<float> io (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    // Eight held notes, then past the logged blocks.
    for (int note = 0; note < 8; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + note * 3, (juce::uint8) 100), 0);
    for (int b = 0; b < 60; ++b)
    {
        io.copyFrom (0, 0, voice.data() + (b % blocksPerSecond) * blockSize, blockSize);
        io.copyFrom (1, 0, voice.data() + (b % blocksPerSecond) * blockSize, blockSize);
        h.processor.processBlock (io, midi);
        midi.clear();
    }

    double processing = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            io.copyFrom (0, 0, voice.data() + b * blockSize, blockSize);
            io.copyFrom (1, 0, voice.data() + b * blockSize, blockSize);
            const auto start = std::chrono::steady_clock::now();
            h.processor.processBlock (io, midi);
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            processing += seconds;
            worst = std::max (worst, seconds);
        }
        benchmark::DoNotOptimize (io.getReadPointer (0));
    }
    const double audio = (double) state.iterations() * blocksPerSecond * blockSize / rate;
    state.counters["rt_fraction"] = processing / audio;
    state.counters["worst_block_of_budget"] = worst / (blockSize / rate);
}
} // namespace

BENCHMARK (BM_Processor)
    ->ArgNames ({ "rate", "block", "effects", "pitch" })
    ->Args ({ 44100, 64, 1, 0 })
    ->Args ({ 44100, 512, 1, 0 })
    ->Args ({ 48000, 64, 1, 0 })
    ->Args ({ 48000, 512, 1, 0 })
    ->Args ({ 48000, 512, 0, 0 })
    ->Args ({ 48000, 512, 1, 7 })
    ->Args ({ 48000, 512, 1, 12 })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
