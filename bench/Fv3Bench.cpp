// Cost of each reverb class at 48 kHz in 512-sample blocks, as a fraction of real time
// (counter rt_fraction = processing time / audio duration), with the settings the room, hall
// and plate engines use.

#include "dsp/fv3/earlyref_f.h"
#include "dsp/fv3/progenitor2_f.h"
#include "dsp/fv3/strev_f.h"
#include "dsp/fv3/zrev2_f.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
// A block lasts 512 / 48000 s, about 10.67 ms, so an rt_fraction of 0.01 means roughly 0.107 ms of
// processing per block.
constexpr int blockSize = 512;

// Builds one Reverb, lets setup configure it, then times processreplace on the same input block
// over and over. Reverb must be named by the caller, while Setup is deduced from the lambda. The
// sample rate is set before setup runs, so the settings are applied to a reverb already at 48 kHz.
template <typename Reverb, typename Setup>
void runReverb (benchmark::State& state, Setup setup)
{
    Reverb reverb;
    reverb.setSampleRate (sampleRate);
    setup (reverb);

    // The fixed seed gives the same noise on each run, so timings of different builds compare like
    // with like.
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> inL (blockSize), inR (blockSize), outL (blockSize), outR (blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        inL[(size_t) i] = dist (rng);
        inR[(size_t) i] = dist (rng);
    }

    // The reverb is constructed and configured outside this loop, so neither is timed, and its
    // internal state carries over from block to block as in continuous playback.
    for (auto _ : state)
    {
        reverb.processreplace (inL.data(), inR.data(), outL.data(), outR.data(), blockSize);
        // The outputs are not read afterwards; these calls make the compiler treat them as used,
        // so it cannot drop the processing that writes them.
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
        benchmark::ClobberMemory();
    }
    // Processing (CPU) time per second of audio: the block's duration counted as an inverted
    // per-iteration rate, so a loaded machine's waiting time does not count.
    state.counters["rt_fraction"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                        benchmark::Counter::kIsIterationInvariantRate
                                                            | benchmark::Counter::kInvert);
}

void earlyReflections (benchmark::State& state)
{
    runReverb<fv3::earlyref_f> (state, [] (fv3::earlyref_f& r) { r.setRSFactor (0.56f); r.setPreDelay (10.0f); });
}

void roomLate (benchmark::State& state)
{
    runReverb<fv3::progenitor2_f> (state, [] (fv3::progenitor2_f& r)
    {
        r.setRSFactor (0.6f); r.setidiffusion1 (0.57f); r.setodiffusion1 (0.57f); r.setrt60 (1.0f);
        r.setmodulationnoise1 (0.024303f); r.setmodulationnoise2 (0.039322f); r.setbassap (200.0f, 0.7f);
        r.setspin (0.2f); r.setcrossfeed (0.5f);
    });
}

void hallLate (benchmark::State& state)
{
    runReverb<fv3::zrev2_f> (state, [] (fv3::zrev2_f& r)
    {
        r.setRSFactor (0.563f); r.setwidth (0.5f); r.setPreDelay (20.0f); r.setrt60 (1.0f);
        r.setidiffusion1 (0.75f); r.setapfeedback (0.75f); r.setxover_low (200.0f); r.setrt60_factor_low (1.0f);
        r.setloopdamp (6000.0f); r.setrt60_factor_high (0.6f); r.setspin (0.3f); r.setwander (0.15f);
        r.setspinfactor (0.05f); r.setlfofactor (0.05f);
    });
}

void plateLate (benchmark::State& state)
{
    runReverb<fv3::strev_f> (state, [] (fv3::strev_f& r)
    {
        r.setdccutfreq (5.0f); r.setspindiff (0.1f); r.setspinlimit (2.5f); r.setwander (0.0f);
        r.setRSFactor (0.52f); r.setidiffusion1 (0.085f); r.setidiffusion2 (0.085f); r.setdiffusion1 (0.085f);
        r.setdiffusion2 (0.085f); r.setrt60 (1.0f); r.setspin (0.5f); r.setmodulationnoise1 (0.022909f);
        r.setmodulationnoise2 (0.037067f);
    });
}
} // namespace

// No UseRealTime or UseManualTime is set here, so the library bases rate counters on CPU time,
// which rt_fraction relies on.
BENCHMARK (earlyReflections);
BENCHMARK (roomLate);
BENCHMARK (hallLate);
BENCHMARK (plateLate);
