// Prints what the pitch and formant shifter stage does against what the processor
// relies on, for the Rubber Band library this build uses: the latency at the common
// rates, the delay the output really has with host blocks of many kinds and after
// random sequences of knob moves, how near its place the envelope stays beside the
// library's own formant-preserving shift, shifted notes' levels through the whole
// plug-in, and allocations over sweeps of both knobs. Not a timed benchmark.

#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"
#include "support/ShifterProbe.h"
#include "support/SignalAnalysis.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

using namespace ShifterProbe;

namespace
{
double ms (double samples, double rate)
{
    // At 48000 Hz, 480 samples come out as 10 ms.
    return 1000.0 * samples / rate;
}

void latencies()
{
    std::printf ("\nLatency reported:\n");
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Stage stage;
        stage.prepare (rate, 1024);
        std::printf ("  %6.0f Hz: %d samples (%.1f ms)\n", rate, stage.getLatency(), ms (stage.getLatency(), rate));
    }
}

void delaysWithHostBlocks()
{
    constexpr double rate = 48000.0;
    std::printf ("\nDelay measured (clicks) at 48 kHz, pitch 0 and +7, against the latency, by host block length:\n");
    const std::vector<std::pair<std::string, BlockLengths>> patterns {
        { "64", fixedBlocks (64) },   { "128", fixedBlocks (128) },   { "256", fixedBlocks (256) },
        { "512", fixedBlocks (512) }, { "1000", fixedBlocks (1000) }, { "1 to 1024, varying", varyingBlocks (1024, 5) },
    };
    for (const auto& [name, blocks] : patterns)
    {
        std::printf ("  %-20s", name.c_str());
        for (const double pitch : { 0.0, 7.0 })
        {
            // Each pitch and block pattern gets a freshly prepared stage, so no filter or buffer
            // contents from one measurement reach the next.
            Stage stage;
            stage.prepare (rate, 1024);
            // Level matching is off while delays are measured, so its gain changes cannot reshape
            // the clicks.
            stage.setLevelMatching (false);
            // The lambda ignores the position it is given, so the knobs stand still for the whole
            // measurement.
            const auto delay = delayAfter (stage, rate, [pitch] (long) { return Knobs { pitch, 0.0 }; }, 4096, blocks);
            // The bracketed figure is the measured delay minus the reported latency: positive
            // means that the output comes later than the stage reports.
            std::printf ("  pitch %+2.0f: %7.1f (%+5.1f)", pitch, delay, delay - stage.getLatency());
        }
        std::printf ("\n");
    }
}

void delaysAfterRandomMoves (int sequences)
{
    std::printf ("\nWorst delay error after %d random sequences of steps and sweeps of both knobs (random host blocks):\n", sequences);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // One stage serves all the sequences at a rate and is prepared only once.
        Stage stage;
        stage.prepare (rate, 1024);
        stage.setLevelMatching (false);
        // If no sequence shows an error above zero, the printed line gives 0 samples and the
        // default knob values.
        double worst = 0.0;
        Knobs worstEnd;
        for (int s = 0; s < sequences; ++s)
        {
            // Seeds count up from 1000, so each run, and each rate within a run, uses the same
            // list of seeds and a worst case can be reproduced.
            const auto seed = (unsigned) (1000 + s);
            // Two seconds of knob movement, which is 88200 samples at 44.1 kHz and 192000 at 96
            // kHz.
            const auto moving = (long) (2.0 * rate);
            const auto moves = randomMoves (rate, moving, seed);
            // Even sequences use varying blocks of up to 1024 samples. For odd ones s % 4 is 1 or
            // 3, so the fixed length alternates between 64 << 1 = 128 and 64 << 3 = 512.
            const auto error = delayAfter (stage, rate, moves, moving,
                                           s % 2 == 0 ? varyingBlocks (1024, seed) : fixedBlocks (64 << (s % 4))) - stage.getLatency();
            // Magnitudes are compared, so an output that is early counts as much as one that is
            // late.
            if (std::abs (error) > worst)
            {
                worst = std::abs (error);
                // Asking the moves for their value at the end of the moving stretch gives the
                // resting knob position that is printed with the worst error.
                worstEnd = moves (moving);
            }
        }
        std::printf ("  %6.0f Hz: %.0f samples (%.2f ms), ending at pitch %+.1f formant %+.1f\n", rate, worst, ms (worst, rate),
                     worstEnd.pitch, worstEnd.formant);
    }
}

void envelopes()
{
    constexpr double rate = 48000.0;
    std::printf ("\nEnvelope distance at 48 kHz [dB, mean over 3 vowels x 3 voice pitches], stage / the library's own formant-preserving shift:\n");
    for (const auto& knobs : { Knobs { 12.0, 0.0 }, Knobs { -12.0, 0.0 }, Knobs { 7.0, 0.0 }, Knobs { -7.0, 0.0 }, Knobs { 0.0, 12.0 } })
    {
        // Both shifts go through the same distance measure with the same knobs, so the two columns
        // differ only in the shifter.
        const auto ours = meanEnvelopeDistanceDb (stageShift (rate), rate, knobs);
        const auto library = meanEnvelopeDistanceDb (libraryShift (rate), rate, knobs);
        std::printf ("  pitch %+3.0f formant %+3.0f: %5.2f / %5.2f\n", knobs.pitch, knobs.formant, ours, library);
    }
}

void noteLevels()
{
    constexpr double rate = 48000.0;
    std::printf ("\nNote levels through the plug-in (noise voice), at +12 and -12 against pitch 0 [dB]; the shifter alone in brackets:\n");
    // The voice lasts 2.5 s, or 120000 samples, and lies within +-0.3. It is made once from a
    // fixed seed, so every render below hears the same noise and level differences come from the
    // settings.
    std::vector<float> noise ((size_t) (2.5 * rate));
    juce::Random random (5);
    for (auto& v : noise)
        v = 0.3f * (2.0f * random.nextFloat() - 1.0f);

    const auto levelDb = [&] (int note, double pitch, bool matching)
    {
        // A new harness per render keeps the tails and smoothed values of one note out of the
        // next.
        ProcessorHarness h;
        h.prepare (rate, 512);
        h.processor.pitchShifterStage.setLevelMatching (matching);
        h.set ("pitch", (float) pitch);
        juce::MidiBuffer midi;
        // No note-off follows, so the note is still held throughout the measured second.
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        const auto out = h.render (noise, midi, 512);
        // The level is taken from samples 48000 to 95999, which leaves out the onset in the first
        // second. The tiny addend keeps the logarithm finite on silence, which reads as -240 dB.
        return 20.0 * std::log10 (SignalAnalysis::rms (out.getReadPointer (0) + (int) rate, (int) rate) + 1.0e-12);
    };

    const std::pair<int, const char*> notes[] = { { 45, "A2" }, { 57, "A3" }, { 69, "A4" }, { 73, "C#5" }, { 77, "F5" } };
    for (const auto& [note, name] : notes)
    {
        std::printf ("  %-3s", name);
        // Each figure subtracts the pitch 0 level of the same note with the same matching setting,
        // so the note's own loudness cancels out.
        for (const double pitch : { 12.0, -12.0 })
            std::printf ("  %+3.0f: %+5.1f (%+5.1f)", pitch, levelDb (note, pitch, true) - levelDb (note, 0.0, true),
                         levelDb (note, pitch, false) - levelDb (note, 0.0, false));
        std::printf ("\n");
    }
}

void allocations()
{
    std::printf ("\nAllocations on the audio thread over 3000 blocks of sweeps of both knobs (random host blocks): ");
    // Without this check a build that cannot count would print 0, which would look like a real
    // result.
    if (! allocationCountingAvailable())
    {
        std::printf ("not counted in this build\n");
        return;
    }
    Stage stage;
    stage.prepare (48000.0, 1024);
    KnobSweep sweep (1024, 3);
    // These 50 blocks run before the counter exists, so allocations made only on first use stay
    // out of the figure.
    sweep.run (stage, 50);
    AllocationCounter counter;
    sweep.run (stage, 3000);
    std::printf ("%zu\n", counter.count());
}
} // namespace

/** Arguments: the number of random move sequences (20), then which parts to run
    (all, or any of: latency blocks moves envelopes levels allocations). The
    processor's diagnostic log goes to the standard error stream. */
int main (int argc, char** argv)
{
    // Text that is not a number gives 0 from atoi and is raised to 1, so at least one sequence
    // runs.
    const int sequences = argc > 1 ? std::max (1, std::atoi (argv[1])) : 20;
    const auto wanted = [argc, argv] (const char* part)
    {
        // With no part named, every part runs. Names start at the second argument, so the sequence
        // count has to come first even for parts that ignore it.
        if (argc <= 2)
            return true;
        for (int i = 2; i < argc; ++i)
            if (std::string (argv[i]) == part)
                return true;
        return false;
    };
    std::printf ("Rubber Band %s, the project's live-shifter adapter over its real-time stretcher\n", RUBBERBAND_VERSION);
    if (wanted ("latency"))
        latencies();
    if (wanted ("blocks"))
        delaysWithHostBlocks();
    if (wanted ("moves"))
        delaysAfterRandomMoves (sequences);
    if (wanted ("envelopes"))
        envelopes();
    if (wanted ("levels"))
        noteLevels();
    if (wanted ("allocations"))
        allocations();
    return 0;
}
