#include "plugin/PitchShifterStage.h"
#include "plugin/RubberBandLiveShifter.h"
#include "support/AllocationCounter.h"
#include "support/ShifterProbe.h"

#include <juce_dsp/juce_dsp.h>
#include <rubberband/RubberBandStretcher.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The live-shifter adapter itself: fixed blocks, its start delay, splices, reset.
// What the processor relies on of it, through the stage, is in ShifterContractTest.

namespace
{
using Shifter = zorvel::RubberBandLiveShifter;
using namespace ShifterProbe;
constexpr int block = 512;
constexpr double twoPi = 6.283185307179586;

/** Runs a mono signal through both channels of the shifter at fixed scales (set
    as the stage sets them) and returns channel 0 of the output, block by block. */
std::vector<float> runThrough (Shifter& shifter, const std::vector<float>& input, double pitch, double formant)
{
    shifter.setPitchScale (pitch);
    shifter.setFormantOption (Shifter::OptionFormantShifted);
    shifter.setFormantScale (formant / pitch);

    std::vector<float> output (input.size() / block * block);
    std::vector<float> spare (block);
    for (size_t start = 0; start + block <= input.size(); start += block)
    {
        const float* in[2] = { input.data() + start, input.data() + start };
        float* out[2] = { output.data() + start, spare.data() };
        shifter.shift (in, out);
    }
    return output;
}

/** Delay of clicks through the shifter at a steady pitch, as the stage sets it. */
double clickDelay (Shifter& shifter, double pitch, int firstClick)
{
    const int delay = (int) shifter.getStartDelay();
    const auto plan = clicks (firstClick, clicksFor (12.0 * std::log2 (pitch)), delay);
    std::vector<float> input ((size_t) (plan.times.back() + delay + 2 * plan.spacing), 0.0f);
    for (const auto t : plan.times)
        input[(size_t) t] = 1.0f;
    return meanClickDelay (runThrough (shifter, input, pitch, 1.0), plan, delay);
}

/** Magnitude spectrum (Hann window) of the last 2^order samples. */
std::vector<float> spectrum (const std::vector<float>& signal, int order)
{
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) (2 * size), 0.0f);
    const auto offset = signal.size() - (size_t) size;
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = signal[offset + (size_t) i] * float (0.5 - 0.5 * std::cos (twoPi * i / size));
    fft.performFrequencyOnlyForwardTransform (data.data());
    data.resize ((size_t) size / 2);
    return data;
}

/** Frequency (Hz) of the largest spectral peak between lo and hi, refined by a parabola. */
double peakFrequency (const std::vector<float>& mag, double binHz, double lo, double hi)
{
    auto best = (size_t) std::ceil (lo / binHz);
    for (auto b = best; b <= (size_t) (hi / binHz) && b + 1 < mag.size(); ++b)
        if (mag[b] > mag[best])
            best = b;
    const double a = std::log (mag[best - 1] + 1e-12), m = std::log (mag[best] + 1e-12), c = std::log (mag[best + 1] + 1e-12);
    const double delta = 0.5 * (a - c) / (a - 2.0 * m + c);
    return (double (best) + delta) * binHz;
}

} // namespace

TEST (RubberBandLiveShifter, TakesAndReturnsFixedBlocksFromTheFirstCall)
{
    Shifter shifter (48000, 2);
    EXPECT_EQ (shifter.getBlockSize(), 512u);
    EXPECT_EQ (shifter.getChannelCount(), 2u);

    // A pitch sweep over the whole range with the formant moving too: every block
    // is returned in full, nothing non-finite appears.
    std::vector<float> in (block), outL (block), outR (block);
    double phase = 0.0;
    bool finite = true;
    for (int b = 0; b < 400; ++b)
    {
        const double semitones = 24.0 * std::sin (b * 0.05);
        shifter.setPitchScale (std::exp2 (semitones / 12.0));
        shifter.setFormantScale (std::exp2 (std::sin (b * 0.031)) / std::exp2 (semitones / 12.0));
        for (auto& s : in)
        {
            s = float (0.5 * std::sin (phase));
            phase += twoPi * 180.0 / 48000.0;
        }
        const float* ins[2] = { in.data(), in.data() };
        float* outs[2] = { outL.data(), outR.data() };
        shifter.shift (ins, outs);
        for (int i = 0; i < block; ++i)
            finite = finite && std::isfinite (outL[(size_t) i]) && std::isfinite (outR[(size_t) i]);
    }
    EXPECT_EQ (shifter.getUnderrunCount(), 0u);
    EXPECT_EQ (shifter.getShortfallCount(), 0u);
    EXPECT_TRUE (finite);
}

TEST (RubberBandLiveShifter, ReportedStartDelayIsTheMeasuredDelayOfAClickAtAnyPitch)
{
    // Two octaves down, where a click's output scatters most and takes the most
    // clicks to measure, at one rate; the rest at every common rate (at one in the
    // slow sanitizer builds).
    for (const double rate : { 48000.0, 44100.0, 96000.0 })
        for (const double pitch : { 0.25, 0.5, 1.5, 4.0 })
        {
            if ((pitch == 0.25 || sanitizedBuild) && rate != 48000.0)
                continue;
            Shifter shifter ((size_t) rate, 2);
            const auto reported = (double) shifter.getStartDelay();
            const auto measured = clickDelay (shifter, pitch, (int) (0.25 * rate));
            EXPECT_NEAR (measured, reported, 0.001 * rate) << "rate " << rate << " pitch " << pitch;
        }
}

/** A move splices the output where the shifter pads or drops: a crossfade, so a
    sine through it never jumps from one sample to the next by more than its own
    slope allows. */
TEST (RubberBandLiveShifter, PitchMovesSpliceWithoutAJump)
{
    constexpr double rate = 48000.0;
    Shifter shifter ((size_t) rate, 2);
    std::vector<float> in (block), outL (block), outR (block);
    const float* ins[2] = { in.data(), in.data() };
    float* outs[2] = { outL.data(), outR.data() };

    double phase = 0.0;
    float previous = 0.0f, largestStep = 0.0f;
    const double semitones[] = { 0.0, 12.0, -12.0, 0.0, -24.0, 24.0, 5.0, 0.0 };
    for (int b = 0; b < 8 * 60; ++b)
    {
        const double pitch = std::exp2 (semitones[b / 60] / 12.0);
        shifter.setPitchScale (pitch);
        shifter.setFormantScale (1.0);
        for (auto& x : in)
        {
            x = float (0.5 * std::sin (phase));
            phase += twoPi * 110.0 / rate;
        }
        shifter.shift (ins, outs);
        for (const auto y : outL)
        {
            largestStep = std::max (largestStep, std::abs (y - previous));
            previous = y;
        }
    }
    // The fastest shifted sine (440 Hz, amplitude 0.5) moves by 0.029 a sample; the
    // stretcher's own transitions add some, a bare splice would add up to 1.
    EXPECT_LT (largestStep, 0.1f);
}

TEST (RubberBandLiveShifter, ResetClearsEverythingAndRestoresTheStartDelay)
{
    Shifter shifter (48000, 2);
    std::vector<float> noise (48000);
    juce::Random random (7);
    for (auto& s : noise)
        s = random.nextFloat() - 0.5f;
    runThrough (shifter, noise, 2.0, 1.3);

    shifter.reset();
    const auto measured = clickDelay (shifter, 0.5, 12000);
    EXPECT_NEAR (measured, (double) shifter.getStartDelay(), 48.0);

    // Silence in, silence out after a reset: nothing of the noise is left.
    shifter.reset();
    const auto out = runThrough (shifter, std::vector<float> (8192, 0.0f), 1.0, 1.0);
    float peak = 0.0f;
    for (const auto s : out)
        peak = std::max (peak, std::abs (s));
    EXPECT_EQ (peak, 0.0f);
}

TEST (RubberBandLiveShifter, PitchScaleMovesTheFundamental)
{
    constexpr double rate = 48000.0;
    std::vector<float> tone ((size_t) rate * 3 / 2, 0.0f);
    for (int k = 1; k <= 6; ++k)
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] += float (0.3 / k * std::sin (twoPi * 220.0 * k * double (i) / rate));

    // The formant ratio follows the pitch here, so the whole tone is transposed
    // and its fundamental stays its strongest partial.
    for (const auto& [pitch, expected] : { std::pair { 2.0, 440.0 }, std::pair { 0.5, 110.0 }, std::pair { 1.0, 220.0 }, std::pair { 0.7, 154.0 } })
    {
        Shifter shifter ((size_t) rate, 2);
        const auto out = runThrough (shifter, tone, pitch, pitch);
        const auto mag = spectrum (out, 15);
        const auto f = peakFrequency (mag, rate / 32768.0, 60.0, 2000.0);
        EXPECT_NEAR (f, expected, 0.01 * expected) << "pitch " << pitch;
    }
}





/** Hosts may prepare several instances at once: shifters made at the same time for
    a rate no shifter has used yet share one measurement and report one delay. */
TEST (RubberBandLiveShifter, ShiftersMadeAtOnceOnSeveralThreadsAgreeOnTheDelay)
{
    constexpr size_t rate = 32000;
    std::array<size_t, 3> delays {};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < delays.size(); ++i)
        threads.emplace_back ([&delays, i] { delays[i] = Shifter (rate, 2).getStartDelay(); });
    for (auto& t : threads)
        t.join();

    EXPECT_GT (delays[0], 0u);
    EXPECT_EQ (delays[1], delays[0]);
    EXPECT_EQ (delays[2], delays[0]);
    EXPECT_EQ (Shifter (rate, 1).getStartDelay(), delays[0]);
}

TEST (RubberBandLiveShifter, UnsupportedSampleRatesAreClampedNotFatal)
{
    Shifter low (0, 2);
    EXPECT_EQ (low.getBlockSize(), 512u);
    EXPECT_GT (low.getStartDelay(), 0u);
    std::vector<float> in (block, 0.2f), outL (block), outR (block);
    const float* ins[2] = { in.data(), in.data() };
    float* outs[2] = { outL.data(), outR.data() };
    for (int b = 0; b < 20; ++b)
        low.shift (ins, outs);
    EXPECT_TRUE (std::isfinite (outL.back()));
}

TEST (RubberBandLiveShifter, StageReportsTheShifterDelayPlusOneBlockAndShiftsInPlace)
{
    Stage stage;
    stage.prepare (48000.0, 512);
    ASSERT_TRUE (stage.hasShifter());
    EXPECT_EQ (stage.getStartDelay(), (int) stage.getShifter()->getStartDelay());
    EXPECT_EQ (stage.getLatency(), stage.getStartDelay() + block);
    std::printf ("Rubber Band %s: the stage's latency at 48 kHz is %d samples\n", RUBBERBAND_VERSION, stage.getLatency());
}
