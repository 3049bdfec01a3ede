#include "plugin/PitchShifterStage.h"
#include "plugin/RubberBandLiveShifter.h"
#include "support/AllocationCounter.h"
#include "support/ShifterProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

// The pitch and formant shifter stage as the processor drives it, against what the
// processor relies on: one latency for the plug-in's life whatever the knobs and
// the host's blocks do, and nothing allocated, printed or left short on the audio
// thread. How it sounds is in ShifterQualityTest. Both run against every Rubber
// Band version the project is built with.

namespace
{
using Shifter = zorvel::RubberBandLiveShifter;
using namespace ShifterProbe;
constexpr int block = 512;
constexpr double twoPi = 6.283185307179586;

/** Everything written to the standard error stream while it is open, read back at the end. */
class CapturedStandardError
{
public:
    CapturedStandardError()
    {
        std::fflush (stderr);
        saved = dup (2);
        file = std::tmpfile();
        dup2 (fileno (file), 2);
    }

    ~CapturedStandardError() { release(); }

    std::string text()
    {
        release();
        std::string result;
        std::rewind (file);
        for (int c = std::fgetc (file); c != EOF; c = std::fgetc (file))
            result += (char) c;
        std::fclose (file);
        file = nullptr;
        return result;
    }

private:
    void release()
    {
        if (saved < 0)
            return;
        std::fflush (stderr);
        dup2 (saved, 2);
        close (saved);
        saved = -1;
    }

    int saved = -1;
    std::FILE* file = nullptr;
};
} // namespace

/** The latency the stage reports is where its output sits, within a millisecond,
    after any moves of both knobs (steps, sweeps, random sequences of them) and for
    any host blocks (fixed lengths that do and do not divide the shifter's block,
    and lengths that change from block to block), at the common rates. */
TEST (ShifterContract, OutputStaysAtTheReportedLatencyAfterAnyMovesAndForAnyHostBlocks)
{
    struct Case
    {
        std::string name;
        KnobPath moves;
        double seconds;
        std::function<BlockLengths (int)> blocks; // from the prepared maximum
    };

    const auto steps = [] (Knobs from, Knobs to) { return [from, to] (long t) { return t < 24000 ? from : to; }; };
    const auto fixed = [] (int n) { return [n] (int) { return fixedBlocks (n); }; };

    for (const double rate : sanitizedBuild ? std::vector<double> { 48000.0 } : std::vector<double> { 44100.0, 48000.0, 96000.0 })
    {
        constexpr int maximumBlock = 1024;
        Stage stage;
        stage.prepare (rate, maximumBlock);
        // The level matching scales the output by a gain that follows the powers
        // over tens of milliseconds, which bends a click's measured centroid without
        // moving anything in time; the delay is that of the shifter and the FIFO.
        stage.setLevelMatching (false);
        const int latency = stage.getLatency();
        EXPECT_EQ (latency, stage.getStartDelay() + block);

        const auto sweep = [rate] (long t)
        {
            const double s = double (t) / rate;
            return Knobs { 24.0 * std::sin (twoPi * s / 2.1), 12.0 * std::sin (twoPi * s / 1.3) };
        };
        std::vector<Case> cases {
            { "0 -> -24", steps ({ 0.0, 0.0 }, { -24.0, 0.0 }), 1.0, fixed (512) },
            { "-12 -> 0", steps ({ -12.0, 0.0 }, { 0.0, 0.0 }), 1.0, fixed (512) },
            { "+12 -> 0", steps ({ 12.0, 0.0 }, { 0.0, 0.0 }), 1.0, fixed (512) },
            { "-24 and formant -12, then +12", steps ({ -24.0, -12.0 }, { 12.0, 0.0 }), 1.0, fixed (300) },
            { "sweep +-24, formant +-12", sweep, 3.0, fixed (512) },
        };
        // Random sequences: every block length at 48 kHz, a few at the other rates.
        unsigned seed = (unsigned) rate;
        const auto lengths = rate == 48000.0 ? std::vector<int> { 64, 128, 256, 300, 512, 1000 } : std::vector<int> { 64, 300 };
        for (const int n : lengths)
            cases.push_back ({ "random moves, blocks of " + std::to_string (n), randomMoves (rate, (long) (1.5 * rate), ++seed), 1.5, fixed (n) });
        for (int round = 0; round < (rate == 48000.0 ? 2 : 1); ++round)
        {
            const auto s = ++seed;
            cases.push_back ({ "random moves, blocks of 1 to " + std::to_string (maximumBlock), randomMoves (rate, (long) (1.5 * rate), s), 1.5,
                               [s] (int maximum) { return varyingBlocks (maximum, s); } });
        }

        double worst = 0.0;
        for (const auto& c : cases)
        {
            const auto moving = (long) (c.seconds * rate);
            const auto end = c.moves (moving);
            const double error = delayAfter (stage, rate, c.moves, moving, c.blocks (maximumBlock)) - latency;
            EXPECT_LE (std::abs (error), 0.001 * rate) << c.name << ", ending at pitch " << end.pitch << " formant " << end.formant << ", " << rate << " Hz";
            worst = std::max (worst, std::abs (error));
        }
        EXPECT_EQ (stage.getShifter()->getUnderrunCount(), 0u) << rate;
        EXPECT_EQ (stage.getShifter()->getShortfallCount(), 0u) << rate;
        EXPECT_EQ (stage.getLatency(), latency) << "the latency never changes";
        std::printf ("%g Hz: latency %d samples (%.1f ms); worst delay error after %zu move sequences %.0f samples (%.2f ms)\n",
                     rate, latency, 1000.0 * latency / rate, cases.size(), worst, 1000.0 * worst / rate);
    }
}




/** Sweeps of both knobs over their whole ranges, a new value in every block, through
    the ends, through 0 (where the formant processing switches off) and in jumps:
    nothing is allocated on the audio thread, the library prints nothing, and no
    block comes out short (the shifter never lacks output to hand out). */
TEST (ShifterContract, SweepsOfBothKnobsAllocateNothingPrintNothingAndNeverRunShort)
{
    Shifter shifter (48000, 2);
    std::vector<float> in (block), outL (block), outR (block);
    for (int i = 0; i < block; ++i)
        in[(size_t) i] = 0.3f * (float) std::sin (twoPi * 150.0 * i / 48000.0);
    const float* ins[2] = { in.data(), in.data() };
    float* outs[2] = { outL.data(), outR.data() };

    const auto knobs = [&shifter] (double pitchSemitones, double formantSemitones)
    {
        const double pitch = std::exp2 (pitchSemitones / 12.0);
        shifter.setPitchScale (pitch);
        shifter.setFormantOption (Shifter::OptionFormantShifted);
        shifter.setFormantScale (std::exp2 (formantSemitones / 12.0) / pitch);
    };

    CapturedStandardError printed;
    const bool counting = allocationCountingAvailable();
    for (const auto& [pitch, formant] : { std::pair { 0.0, 0.0 }, std::pair { 7.0, 3.0 }, std::pair { -6.0, 0.0 } })
    {
        knobs (pitch, formant);
        for (int b = 0; b < 10; ++b)
            shifter.shift (ins, outs);

        AllocationCounter counter;
        for (int b = 0; b < 100; ++b)
            shifter.shift (ins, outs);
        if (counting)
            EXPECT_EQ (counter.count(), 0u) << "pitch " << pitch << " formant " << formant;
    }

    AllocationCounter sweep;
    for (int b = 0; b < 1500; ++b)
    {
        const double pitch = 24.0 * std::sin (b * 0.013);
        const double formant = 12.0 * std::sin (b * 0.021);
        if (b % 97 == 0)
            knobs (0.0, 0.0);
        else if (b % 89 == 0)
            knobs (pitch, pitch);
        else if (b % 61 == 0)
            knobs (b % 2 == 0 ? -24.0 : 24.0, b % 3 == 0 ? -12.0 : 12.0);
        else
            knobs (b % 53 == 0 ? -pitch : pitch, formant);
        shifter.shift (ins, outs);
    }
    if (counting)
        EXPECT_EQ (sweep.count(), 0u);
    EXPECT_EQ (shifter.getUnderrunCount(), 0u);
    EXPECT_EQ (shifter.getShortfallCount(), 0u);

    // The stage around it, in host blocks of changing length, level matching included.
    Stage stage;
    stage.prepare (48000.0, 1024);
    KnobSweep turning (1024, 3);
    turning.run (stage, 50);
    AllocationCounter stageSweep;
    turning.run (stage, 1500);
    if (counting)
        EXPECT_EQ (stageSweep.count(), 0u);
    EXPECT_EQ (stage.getShifter()->getUnderrunCount(), 0u);

    const auto text = printed.text();
    EXPECT_TRUE (text.empty()) << text.size() << " characters printed, beginning: " << text.substr (0, 300);
}
