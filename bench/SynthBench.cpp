#include "dsp/Synth.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Processing time over audio time: 1.0 means one core is fully busy keeping up.
void reportRealTimeFraction (benchmark::State& state)
{
    state.counters["rt_fraction"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Eight held sawtooth notes, rendered block after block with no further events.
void BM_EightSawtoothVoices (benchmark::State& state)
{
    Synth synth;
    synth.setCurrentPlaybackSampleRate (sampleRate);
    synth.setWaveform ("Sawtooth");

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer chord, none;
    for (int i = 0; i < 8; ++i)
        chord.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * i, 0.5f), 0);

    buffer.clear();
    synth.renderNextBlock (buffer, chord, 0, blockSize);

    for (auto _ : state)
    {
        buffer.clear();
        synth.renderNextBlock (buffer, none, 0, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFraction (state);
}
BENCHMARK (BM_EightSawtoothVoices);

// Worst case for one voice: a legato note per block, each a new table, gliding all the time
// (the glide recomputes the increment on every sample).
void BM_LegatoGlideNewNoteEveryBlock (benchmark::State& state)
{
    Synth synth;
    synth.setCurrentPlaybackSampleRate (sampleRate);
    synth.setVoiceCount (1);
    synth.setLegatoMode (true);
    synth.setGlideSamples (Synth::glideLengthInSamples (sampleRate, 500.0f));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer notes[2];
    notes[0].addEvent (juce::MidiMessage::noteOn (1, 48, 0.5f), 0);
    notes[1].addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    int block = 0;

    for (auto _ : state)
    {
        buffer.clear();
        synth.renderNextBlock (buffer, notes[block++ & 1], 0, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFraction (state);
}
BENCHMARK (BM_LegatoGlideNewNoteEveryBlock);
// Eight held sawtooth notes bent up two octaves and back, the wheel moving every 64 samples over
// 24 blocks each way: the tables shed harmonics on the way up and take them back on the way down.
void BM_EightVoicesBendingTwoOctaves (benchmark::State& state)
{
    Synth synth;
    synth.setCurrentPlaybackSampleRate (sampleRate);
    synth.setWaveform ("Sawtooth");
    synth.setPitchBendRange (24.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer chord;
    for (int i = 0; i < 8; ++i)
        chord.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * i, 0.5f), 0);

    buffer.clear();
    synth.renderNextBlock (buffer, chord, 0, blockSize);

    constexpr int blocksEachWay = 24;
    constexpr int stepsPerBlock = blockSize / 64;
    std::vector<juce::MidiBuffer> sweep (2 * blocksEachWay);

    for (int b = 0; b < 2 * blocksEachWay; ++b)
        for (int s = 0; s < stepsPerBlock; ++s)
        {
            const auto step = b * stepsPerBlock + s;
            const auto up = step < blocksEachWay * stepsPerBlock ? step : 2 * blocksEachWay * stepsPerBlock - step;
            sweep[(size_t) b].addEvent (juce::MidiMessage::pitchWheel (1, 8192 + 8191 * up / (blocksEachWay * stepsPerBlock)), s * 64);
        }

    size_t block = 0;

    for (auto _ : state)
    {
        buffer.clear();
        synth.renderNextBlock (buffer, sweep[block], 0, blockSize);
        block = (block + 1) % sweep.size();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFraction (state);
}
BENCHMARK (BM_EightVoicesBendingTwoOctaves);
} // namespace
