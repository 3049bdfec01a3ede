// What a plug-in instance costs before its window opens: the construction time and
// the growth of resident memory ("rss_MB") when the first instance of the process
// is made, and when a second is made while the first exists.
//
// Large allocations are made to come straight from the system, so that memory freed
// by one iteration is given back and the next iteration's growth is measured afresh.
// The machine may be busy: run with --benchmark_repetitions=N and read the medians.
// Needs the faceplate images in a "Resources" folder beside the program (the build
// puts them there).

#include "plugin/PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <unistd.h>

namespace
{
double residentMegabytes()
{
    long pages = 0, resident = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

struct Environment
{
    Environment()
    {
        // A fixed threshold also stops glibc from raising it after large frees,
        // which would keep freed image memory in the heap.
        mallopt (M_MMAP_THRESHOLD, 128 * 1024);
        mallopt (M_TRIM_THRESHOLD, 128 * 1024);
    }

    TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;
};

void measureConstruction (benchmark::State& state, bool besideAnother)
{
    Environment environment;
    std::unique_ptr<ZQZorvelAudioProcessor> first;
    if (besideAnother)
        first = std::make_unique<ZQZorvelAudioProcessor>();

    // One unmeasured round for what the process sets up once.
    std::make_unique<ZQZorvelAudioProcessor>().reset();
    malloc_trim (0);

    double megabytes = 0.0;
    for (auto _ : state)
    {
        const auto before = residentMegabytes();
        const auto start = std::chrono::steady_clock::now();
        auto instance = std::make_unique<ZQZorvelAudioProcessor>();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        megabytes += residentMegabytes() - before;
        state.SetIterationTime (seconds);

        if (instance->faceplateCache.compositeImage.isNull())
            state.SkipWithError ("faceplate images not found beside the program");

        instance.reset();
        malloc_trim (0);
    }

    state.counters["rss_MB"] = benchmark::Counter (megabytes, benchmark::Counter::kAvgIterations);
}

void BM_FirstInstance (benchmark::State& state) { measureConstruction (state, false); }
void BM_SecondInstance (benchmark::State& state) { measureConstruction (state, true); }
} // namespace

BENCHMARK (BM_FirstInstance)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (4);
BENCHMARK (BM_SecondInstance)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (4);
