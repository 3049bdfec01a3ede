#include "plugin/PitchShifterStage.h"
#include "plugin/RubberBandLiveShifter.h"
#include "support/AllocationCounter.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Shifter = RubberBand::RubberBandLiveShifter;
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

/** Positions of `count` clicks from `first` on, `spacing` (a multiple of 512)
    apart, each moved by a further 512 / count samples: a pitch-shifted click comes
    out up to a few milliseconds early or late depending on where it falls in the
    shifter's frames, which repeat every 512 input samples at a pitch of 1 and at
    two octaves down, and the evenly spread phases average that out. */
std::vector<int> clickTimes (int first, int count, int spacing)
{
    std::vector<int> t;
    for (int k = 0; k < count; ++k)
        t.push_back (first + k * spacing + k * 512 / count);
    return t;
}

/** Mean delay [samples] of the clicks at `times` in `output`: the energy centroid
    within half a spacing of where each is expected (time + expectedDelay), less the
    click's time. */
double meanClickDelay (const std::vector<float>& output, const std::vector<int>& times, int expectedDelay, int spacing)
{
    double sum = 0.0;
    for (const auto t : times)
    {
        double energy = 0.0, moment = 0.0;
        for (int i = t + expectedDelay - spacing / 2; i < t + expectedDelay + spacing / 2; ++i)
        {
            const double e = double (output[(size_t) i]) * double (output[(size_t) i]);
            energy += e;
            moment += e * double (i);
        }
        sum += energy > 0.0 ? moment / energy - t : -1.0e9;
    }
    return sum / double (times.size());
}

/** Clicks far enough apart that neither their outputs nor the shifter's transient
    detection, which remembers the frames around a click, see two at once. */
int clickSpacing (const Shifter& shifter)
{
    return (2 * (int) shifter.getStartDelay() + 1024 + 511) / 512 * 512;
}

/** Delay of clicks through the shifter at a steady pitch, as the stage sets it. */
double clickDelay (Shifter& shifter, double pitch, int firstClick)
{
    const int delay = (int) shifter.getStartDelay();
    const int spacing = clickSpacing (shifter);
    const auto clicks = clickTimes (firstClick, 16, spacing);
    std::vector<float> input ((size_t) (clicks.back() + delay + 2 * spacing), 0.0f);
    for (const auto t : clicks)
        input[(size_t) t] = 1.0f;
    return meanClickDelay (runThrough (shifter, input, pitch, 1.0), clicks, delay, spacing);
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

/** Frequency of the spectral envelope's peak: harmonic amplitudes sampled at
    multiples of f0, the largest one refined by a parabola through its neighbours. */
double envelopePeak (const std::vector<float>& mag, double binHz, double f0)
{
    std::vector<double> logF, logA;
    for (double f = f0; f < 6000.0; f += f0)
    {
        const auto lo = (size_t) ((f - 0.3 * f0) / binHz), hi = (size_t) ((f + 0.3 * f0) / binHz);
        float m = 0.0f;
        for (auto b = lo; b <= hi; ++b)
            m = std::max (m, mag[b]);
        logF.push_back (f);
        logA.push_back (std::log (m + 1e-12));
    }
    size_t k = 1;
    for (size_t i = 1; i + 1 < logA.size(); ++i)
        if (logA[i] > logA[k])
            k = i;
    // Parabola through three points (log amplitude against frequency).
    const double x0 = logF[k - 1], x1 = logF[k], x2 = logF[k + 1];
    const double y0 = logA[k - 1], y1 = logA[k], y2 = logA[k + 1];
    const double d = (x0 - x1) * (x0 - x2) * (x1 - x2);
    const double pa = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / d;
    const double pb = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / d;
    return -pb / (2.0 * pa);
}

/** Harmonic tone at f0 whose harmonic amplitudes follow a Gaussian formant
    centred on formantHz (standard deviation 0.3 * formantHz) over a small floor. */
std::vector<float> vowelTone (double rate, double f0, double formantHz, double seconds)
{
    std::vector<float> out ((size_t) (rate * seconds), 0.0f);
    for (double f = f0; f < 0.45 * rate && f < 8000.0; f += f0)
    {
        const double z = (f - formantHz) / (0.3 * formantHz);
        const double amp = 0.05 * (std::exp (-0.5 * z * z) + 0.03);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += float (amp * std::sin (twoPi * f * double (i) / rate));
    }
    return out;
}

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
#if ZORVEL_LIVE_SHIFTER_ADAPTER
    EXPECT_EQ (shifter.getUnderrunCount(), 0u);
    EXPECT_EQ (shifter.getShortfallCount(), 0u);
#endif
    EXPECT_TRUE (finite);
}

TEST (RubberBandLiveShifter, ReportedStartDelayIsTheMeasuredDelayOfAClickAtAnyPitch)
{
    for (const double rate : { 48000.0, 44100.0, 96000.0 })
    {
        const double pitches[] = { 0.25, 0.5, 1.5, 4.0 };
        for (const double pitch : pitches)
        {
            Shifter shifter ((size_t) rate, 2);
            const auto reported = (double) shifter.getStartDelay();
            const auto measured = clickDelay (shifter, pitch, (int) (0.25 * rate));
            EXPECT_NEAR (measured, reported, 0.001 * rate) << "rate " << rate << " pitch " << pitch;
        }
    }
}

/** Moves of the pitch and formant knobs while audio runs, through the stage in
    512-sample blocks as the processor drives it; after each move, clicks measure
    the delay. */
TEST (RubberBandLiveShifter, DelayStaysAtTheStartDelayAfterEveryMove)
{
    struct Knobs
    {
        double pitch, formant; // semitones
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        PitchShifterStage<Shifter> stage;
        stage.prepare (rate, block);
        const int delay = stage.getStartDelay();
        const int spacing = clickSpacing (*stage.getShifter());
        constexpr int clicksPerMove = 16;
        const int hold = (int) (0.5 * rate);
        const int measureLength = 2 * delay + clicksPerMove * spacing + spacing;

        // The schedule: {from sample, knobs as a function of the time in seconds}.
        struct Segment
        {
            int from;
            std::function<Knobs (double)> knobs;
        };
        std::vector<Segment> schedule;
        struct Measurement
        {
            std::string name;
            std::vector<int> clicks;
        };
        std::vector<Measurement> measurements;
        int t = 0;
        const auto steady = [&] (Knobs k, int length)
        {
            schedule.push_back ({ t, [k] (double) { return k; } });
            t += length;
        };
        const auto measured = [&] (const std::string& name, Knobs k)
        {
            schedule.push_back ({ t, [k] (double) { return k; } });
            measurements.push_back ({ name, clickTimes (t + 2 * delay, clicksPerMove, spacing) });
            t += measureLength;
        };

        steady ({ 0.0, 0.0 }, hold);
        measured ("0 -> -24", { -24.0, 0.0 });
        steady ({ -12.0, 0.0 }, hold);
        measured ("-12 -> 0", { 0.0, 0.0 });
        steady ({ 12.0, 0.0 }, hold);
        measured ("+12 -> 0", { 0.0, 0.0 });

        // Both knobs swept over their whole ranges for three seconds, a new value in
        // every block; then they stay where the sweep left them.
        const auto sweep = [] (double s) { return Knobs { 24.0 * std::sin (twoPi * s / 2.1), 12.0 * std::sin (twoPi * s / 1.3) }; };
        const double sweepStart = t / rate;
        schedule.push_back ({ t, [sweep, sweepStart] (double s) { return sweep (s - sweepStart); } });
        t += (int) (3.0 * rate);
        const auto end = sweep (3.0);
        measured ("sweep +-24, formant +-12, then " + std::to_string (end.pitch) + " / " + std::to_string (end.formant), end);

        std::vector<float> input ((size_t) (t / block + 1) * block, 0.0f);
        for (const auto& m : measurements)
            for (const auto c : m.clicks)
                input[(size_t) c] = 1.0f;

        std::vector<float> output (input.size(), 0.0f);
        juce::AudioBuffer<float> buffer (2, block);
        size_t segment = 0;
        for (int start = 0; start + block <= (int) input.size(); start += block)
        {
            while (segment + 1 < schedule.size() && schedule[segment + 1].from <= start)
                ++segment;
            const auto k = schedule[segment].knobs (start / rate);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data() + start, block);
            stage.process (buffer, std::exp2 (k.pitch / 12.0), std::exp2 (k.formant / 12.0));
            std::memcpy (output.data() + start, buffer.getReadPointer (0), block * sizeof (float));
        }

        for (const auto& m : measurements)
            EXPECT_NEAR (meanClickDelay (output, m.clicks, delay, spacing), delay, 0.001 * rate) << m.name << " at " << rate << " Hz";
#if ZORVEL_LIVE_SHIFTER_ADAPTER
        EXPECT_EQ (stage.getShifter()->getUnderrunCount(), 0u) << rate;
        EXPECT_EQ (stage.getShifter()->getShortfallCount(), 0u) << rate;
#endif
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
    for (const auto& [pitch, expected] : { std::pair { 2.0, 440.0 }, std::pair { 0.5, 110.0 }, std::pair { 1.0, 220.0 } })
    {
        Shifter shifter ((size_t) rate, 2);
        const auto out = runThrough (shifter, tone, pitch, pitch);
        const auto mag = spectrum (out, 15);
        const auto f = peakFrequency (mag, rate / 32768.0, 60.0, 2000.0);
        EXPECT_NEAR (f, expected, 0.01 * expected) << "pitch " << pitch;
    }
}

TEST (RubberBandLiveShifter, FormantRatioMovesTheEnvelopeIndependentlyOfThePitch)
{
    constexpr double rate = 48000.0;
    constexpr double binHz = rate / 32768.0;
    const auto voice = vowelTone (rate, 100.0, 1000.0, 1.5);

    // Reference: the voice through the shifter at pitch 0, formant 0. The engine's
    // envelope estimate lifts this formant's peak by about 6 %.
    double reference = 0.0;
    {
        Shifter shifter ((size_t) rate, 2);
        const auto mag = spectrum (runThrough (shifter, voice, 1.0, 1.0), 15);
        const auto f0 = peakFrequency (mag, binHz, 70.0, 130.0);
        reference = envelopePeak (mag, binHz, f0);
        EXPECT_NEAR (reference / 1000.0, 1.0, 0.1);
    }

    {
        // Formant +12, pitch 0: the envelope moves up an octave, the fundamental stays.
        Shifter shifter ((size_t) rate, 2);
        const auto mag = spectrum (runThrough (shifter, voice, 1.0, 2.0), 15);
        const auto f0 = peakFrequency (mag, binHz, 70.0, 130.0);
        EXPECT_NEAR (f0, 100.0, 1.0);
        EXPECT_NEAR (envelopePeak (mag, binHz, f0) / reference, 2.0, 0.2);
    }

    {
        // Pitch +7, formant 0: the harmonics move, the envelope stays.
        const double pitch = std::exp2 (7.0 / 12.0);
        Shifter shifter ((size_t) rate, 2);
        const auto mag = spectrum (runThrough (shifter, voice, pitch, 1.0), 15);
        const auto f0 = peakFrequency (mag, binHz, 120.0, 180.0);
        EXPECT_NEAR (f0, 100.0 * pitch, 1.5);
        EXPECT_NEAR (envelopePeak (mag, binHz, f0) / reference, 1.0, 0.04);
        EXPECT_NEAR (envelopePeak (mag, binHz, f0) / 1000.0, 1.0, 0.1);
    }
}

TEST (RubberBandLiveShifter, ShiftDoesNotAllocateAtSteadyRatiosOrOverSweepsOfBothKnobs)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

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

    for (const auto& [pitch, formant] : { std::pair { 0.0, 0.0 }, std::pair { 7.0, 3.0 }, std::pair { -6.0, 0.0 } })
    {
        knobs (pitch, formant);
        for (int b = 0; b < 10; ++b)
            shifter.shift (ins, outs);

        AllocationCounter counter;
        for (int b = 0; b < 100; ++b)
            shifter.shift (ins, outs);
        EXPECT_EQ (counter.count(), 0u) << "pitch " << pitch << " formant " << formant;
    }

    // Both knobs over their whole ranges, a new value in every block, through the
    // ends, through 0 (where the formant processing switches off) and in jumps.
    AllocationCounter sweep;
    for (int b = 0; b < 1500; ++b)
    {
        const double pitch = 24.0 * std::sin (b * 0.013);
        const double formant = 12.0 * std::sin (b * 0.021);
        if (b % 97 == 0)
            knobs (0.0, 0.0);
        else if (b % 89 == 0)
            knobs (pitch, pitch);
        else
            knobs (b % 53 == 0 ? -pitch : pitch, formant);
        shifter.shift (ins, outs);
    }
    EXPECT_EQ (sweep.count(), 0u);
#if ZORVEL_LIVE_SHIFTER_ADAPTER
    EXPECT_EQ (shifter.getUnderrunCount(), 0u);
#endif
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

TEST (RubberBandLiveShifter, StageReportsTheShifterDelayAndShiftsInPlace)
{
    PitchShifterStage<Shifter> stage;
    stage.prepare (48000.0, 512);
    ASSERT_TRUE (stage.hasShifter());
    EXPECT_EQ (stage.getStartDelay(), (int) stage.getShifter()->getStartDelay());

    // A click through the stage in 512-sample blocks comes out after the start delay.
    const int clickAt = 12000;
    const int length = clickAt + 3 * stage.getStartDelay() + 4096;
    juce::AudioBuffer<float> buffer (2, block);
    double energy = 0.0, moment = 0.0;
    for (int start = 0; start < length; start += block)
    {
        buffer.clear();
        if (clickAt >= start && clickAt < start + block)
            buffer.setSample (0, clickAt - start, 1.0f);
        stage.process (buffer, 1.0, 1.0);
        for (int i = 0; i < block; ++i)
        {
            const double e = double (buffer.getSample (0, i)) * buffer.getSample (0, i);
            energy += e;
            moment += e * (start + i);
        }
    }
    EXPECT_NEAR (moment / energy - clickAt, stage.getStartDelay(), 48.0);
}
} // namespace
