/*
 * Drives a shifter stage block by block with seeded voices, clicks, noise and knob paths, then
 * measures delay and envelope shape from the output. run() is the common route: it asks for a
 * block length and a knob position, converts semitones to ratios and collects channel 0.
 * delayAfter() sends a voice and then clicks through it and takes energy centroids. The envelope
 * path builds vowels with voiceLike(), passes them to a Shift and compares harmonic levels with
 * vowelEnvelope(), which also shaped the input. A stage given to run(), delayAfter() or KnobSweep
 * must already be prepared and keeps its state between calls.
 */
#include "ShifterProbe.h"

#include <juce_dsp/juce_dsp.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ShifterProbe
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// Twelve semitones give 2, -12 gives 0.5, and 0 gives exactly 1.0, which libraryShift() tests for
// with an equality.
double ratio (double semitones)
{
    return std::exp2 (semitones / 12.0);
}
} // namespace

BlockLengths fixedBlocks (int n)
{
    return [n] { return n; };
}

BlockLengths varyingBlocks (int maximum, unsigned seed)
{
    // The generator is shared because std::function copies its callable: copies of the returned
    // function continue one sequence instead of each replaying it from the seed.
    auto generator = std::make_shared<std::mt19937> (seed);
    return [generator, maximum]
    {
        // Mostly anything, now and then the extremes.
        const auto kind = std::uniform_int_distribution<int> (0, 9) (*generator);
        // Two draws in ten force the extremes, 1 and maximum, which a uniform draw would rarely
        // hit when maximum is large.
        if (kind == 0)
            return 1;
        if (kind == 1)
            return maximum;
        return std::uniform_int_distribution<int> (1, maximum) (*generator);
    };
}

std::vector<float> run (Stage& stage, const std::vector<float>& input, const KnobPath& knobs, const BlockLengths& blocks)
{
    std::vector<float> output (input.size(), 0.0f);
    juce::AudioBuffer<float> buffer (2, 1);
    for (long start = 0; start < (long) input.size();)
    {
        // The last block is cut to what remains, so the output is as long as the input and still
        // carries the stage's delay. blocks() must return at least 1, or start would not advance.
        const auto n = (int) std::min<long> (blocks(), (long) input.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);
        // The knobs are read once per block, so a sweep reaches the stage as steps whose size
        // depends on the block length.
        const auto k = knobs (start);
        stage.process (buffer, ratio (k.pitch), ratio (k.formant));
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, output.begin() + start);
        start += n;
    }
    return output;
}

KnobPath randomMoves (double sampleRate, long samples, unsigned seed)
{
    struct Move
    {
        long from, length;
        Knobs start, end;
        bool sweep;
    };
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<Move> moves;
    Knobs at;
    for (long t = 0; t < samples;)
    {
        // A move lasts 0.02 to 0.52 s, which is 960 to 24960 samples at 48 kHz. It starts and by
        // default ends at the previous position, so a knob that is not picked below holds its
        // value.
        Move m { t, (long) (sampleRate * (0.02 + 0.5 * unit (generator))), at, at, false };
        const auto which = (int) (3.0 * unit (generator)); // 0 pitch, 1 formant, 2 both
        if (which != 1)
            m.end.pitch = std::round (10.0 * (48.0 * unit (generator) - 24.0)) / 10.0;
        // Targets are rounded to tenths of a semitone: pitch within 24 either way, formant within
        // 12.
        if (which != 0)
            m.end.formant = std::round (10.0 * (24.0 * unit (generator) - 12.0)) / 10.0;
        m.sweep = unit (generator) < 0.5;
        moves.push_back (m);
        at = m.end;
        t += m.length;
    }
    return [moves] (long t)
    {
        // Finds the first move that starts after t; the one before it is in force. With moves from
        // 0, 1000 and 3000, t = 1000 finds the third and steps back to the second.
        auto m = std::upper_bound (moves.begin(), moves.end(), t, [] (long v, const Move& x) { return v < x.from; });
        if (m == moves.begin())
            return Knobs {};
        --m;
        // A step takes its end value from its first sample. The time test matters after the last
        // move, where the knobs stay at its end instead of being extrapolated.
        if (! m->sweep || t >= m->from + m->length)
            return m->end;
        const double f = double (t - m->from) / double (m->length);
        return Knobs { m->start.pitch + f * (m->end.pitch - m->start.pitch), m->start.formant + f * (m->end.formant - m->start.formant) };
    };
}

// The buffer gets its full size here, so that the later setSize() calls, which avoid reallocating,
// only shrink or regrow within it.
KnobSweep::KnobSweep (int maximumBlock, unsigned seed) : buffer (2, maximumBlock), random ((juce::int64) seed), maximum (maximumBlock)
{
    buffer.clear();
}

void KnobSweep::run (Stage& stage, int blocks)
{
    for (int b = 0; b < blocks; ++b, ++block)
    {
        // nextInt() excludes its bound, so n runs from 1 to maximum.
        const int n = 1 + random.nextInt (maximum);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.2f * (random.nextFloat() - 0.5f));
        // Pitch swings between ratios 1/4 and 4 in about 370 blocks, formant between 1/2 and 2 in
        // about 273. The phase follows the block count, not samples, and the member counter
        // carries it across calls.
        stage.process (buffer, std::exp2 (2.0 * std::sin ((double) block * 0.017)), std::exp2 (std::sin ((double) block * 0.023)));
    }
}

double vowelEnvelope (const Vowel& vowel, double f)
{
    double amp = 0.0;
    for (const auto formant : { vowel.f1, vowel.f2, vowel.f3 })
    {
        const double z = (f - formant) / (0.15 * formant);
        amp += std::exp (-0.5 * z * z);
    }
    // The 0.02 keeps the envelope at 0.0006 or more, about -64 dB, so the logarithm in
    // envelopeDistanceDb() stays finite between and above the formants.
    return 0.03 * (amp + 0.02);
}

std::vector<float> voiceLike (double sampleRate, long samples, unsigned seed, double f0, const Vowel& vowel)
{
    std::vector<float> out ((size_t) samples, 0.0f);
    for (double f = f0; f < 0.45 * sampleRate && f < 8000.0; f += f0)
    {
        const double amp = vowelEnvelope (vowel, f);
        // The phase is proportional to frequency, so the harmonics stay aligned with each other:
        // the whole tone simply begins 1/997 s into its course.
        const double phase = twoPi * f / 997.0;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += float (amp * std::sin (twoPi * f * double (i) / sampleRate + phase));
    }
    juce::Random random ((juce::int64) seed);
    for (auto& s : out)
        s += 0.002f * (random.nextFloat() - 0.5f);
    return out;
}

ClickPlan clicks (long first, int count, int latency)
{
    // The offset of a click's output depends on where the click falls in the
    // shifter's frames, whose period depends on the ratio; each click sits at a
    // random place within a span of eight shifter blocks, so that over many clicks
    // the phases are independent and even whatever that period is (a regular or
    // low-discrepancy pattern of phases can line up with it and bias the mean).
    ClickPlan plan;
    constexpr int span = 4096;
    // Rounds up to a multiple of 512. A latency of 3000 needs 9144 and gives 9216; the random
    // phases can bring two neighbours as close as 9216 - 4095 = 5121 samples.
    plan.spacing = (latency + 2048 + span + 511) / 512 * 512;
    // The seed depends on count alone, so measurements with equally many clicks use the same
    // phases and can be compared.
    std::mt19937 generator (12345u + (unsigned) count);
    std::uniform_int_distribution<int> phase (0, span - 1);
    for (int k = 0; k < count; ++k)
        plan.times.push_back (first + (long) k * plan.spacing + phase (generator));
    return plan;
}

double meanClickDelay (const std::vector<float>& output, const ClickPlan& plan, int expectedDelay)
{
    double sum = 0.0;
    for (const auto t : plan.times)
    {
        double energy = 0.0, moment = 0.0;
        // The window is not clamped to the output, so the caller must leave room around each
        // click; delayAfter() adds a full spacing after the last one.
        for (long i = t + expectedDelay - plan.spacing / 2; i < t + expectedDelay + plan.spacing / 2; ++i)
        {
            const double e = double (output[(size_t) i]) * double (output[(size_t) i]);
            energy += e;
            moment += e * double (i);
        }
        // The centroid less the click's time is its delay: equal energy at t + 998 and t + 1002
        // gives 1000. A silent window counts as -1e9, so one lost click among 16 drags the mean to
        // about -62 million instead of going unnoticed.
        sum += energy > 0.0 ? moment / energy - double (t) : -1.0e9;
    }
    return sum / double (plan.times.size());
}

// Both limits belong to the smaller count: -12 gives 16 clicks, -18 gives 48 and -24 gives 128.
int clicksFor (double pitchSemitones)
{
    if (pitchSemitones >= -12.0)
        return 16;
    return pitchSemitones >= -18.0 ? 48 : 128;
}

double delayAfter (Stage& stage, double sampleRate, const KnobPath& moves, long movingSamples, const BlockLengths& blocks)
{
    const int latency = stage.getLatency();
    const auto end = moves (movingSamples);
    // Silence long enough for the voice to have left the output before the first click.
    const auto plan = clicks (movingSamples + 2 * latency + (long) (0.1 * sampleRate), clicksFor (end.pitch), latency);
    const auto length = plan.times.back() + latency + plan.spacing;

    // Only the moving part holds the voice; the resize appends the zeros in which the clicks are
    // then set.
    auto input = voiceLike (sampleRate, movingSamples, 11);
    input.resize ((size_t) length, 0.0f);
    for (const auto t : plan.times)
        input[(size_t) t] = 1.0f;

    // Freezes the knobs at the end position, even if moves would go on changing, so that every
    // click meets the same ratios.
    const auto knobs = [&moves, end, movingSamples] (long t) { return t < movingSamples ? moves (t) : end; };
    return meanClickDelay (run (stage, input, knobs, blocks), plan, latency);
}

std::vector<std::pair<double, double>> harmonicLevelsDb (const std::vector<float>& signal, double sampleRate, double f0,
                                                         double loHz, double hiHz)
{
    constexpr int order = 15, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<double> power ((size_t) size / 2, 0.0);
    std::vector<float> data ((size_t) (2 * size));
    // Frames overlap by half, so a full span gives seven. A signal shorter than one frame gives
    // none, and each harmonic then reads the -240 dB floor.
    const auto span = std::min<size_t> (signal.size(), (size_t) 4 * size);
    int frames = 0;
    for (size_t start = signal.size() - span; start + size <= signal.size(); start += size / 2)
    {
        std::fill (data.begin(), data.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            data[(size_t) i] = signal[start + (size_t) i] * float (0.5 - 0.5 * std::cos (twoPi * i / size));
        fft.performFrequencyOnlyForwardTransform (data.data());
        for (int b = 0; b < size / 2; ++b)
            power[(size_t) b] += double (data[(size_t) b]) * data[(size_t) b];
        ++frames;
    }

    const double binHz = sampleRate / size;
    std::vector<std::pair<double, double>> levels;
    for (double f = f0 * std::ceil (loHz / f0); f <= hiHz; f += f0)
    {
        // The search band stays clear of the neighbouring harmonics and of bin 0. At 48 kHz with f
        // and f0 both 150 Hz, it covers bins 68 to 136.
        const auto lo = (size_t) std::max (1.0, (f - f0 / 3.0) / binHz), hi = (size_t) ((f + f0 / 3.0) / binHz);
        double best = 0.0;
        for (auto b = lo; b <= hi && b < power.size(); ++b)
            best = std::max (best, power[b]);
        // A sine of amplitude A peaks at (A * size / 4)^2 in a Hann-windowed frame.
        const double amplitude = std::sqrt (best / std::max (frames, 1)) * 4.0 / size;
        levels.emplace_back (f, 20.0 * std::log10 (amplitude + 1.0e-12));
    }
    return levels;
}

double envelopeDistanceDb (const std::vector<float>& output, double sampleRate, double outputF0, const Vowel& vowel,
                           double envelopeScale, double* meanDb)
{
    // Each harmonic's error against the envelope at its own frequency, drawn as a
    // curve through the harmonics and smoothed over frequency, so that what counts
    // is the envelope's shape at about the resolution formants are heard with, not
    // how deep a single harmonic sits in a valley.
    const auto levels = harmonicLevelsDb (output, sampleRate, outputF0, 100.0, 4500.0);
    // Dividing by envelopeScale looks up where the harmonic's level should come from: at scale 2,
    // a harmonic at 1400 Hz is held against the vowel at 700 Hz.
    const auto error = [&] (size_t k) { return levels[k].second - 20.0 * std::log10 (vowelEnvelope (vowel, levels[k].first / envelopeScale)); };
    constexpr double gridHz = 10.0, sigmaHz = 100.0;
    std::vector<double> grid, curve;
    size_t k = 0;
    for (double f = levels.front().first; f <= levels.back().first; f += gridHz)
    {
        // Stops while k + 1 is still a valid index, since the interpolation reads both ends. It
        // takes at least two harmonics in levels for that to hold.
        while (k + 2 < levels.size() && levels[k + 1].first < f)
            ++k;
        const double t = std::clamp ((f - levels[k].first) / (levels[k + 1].first - levels[k].first), 0.0, 1.0);
        grid.push_back (f);
        curve.push_back (error (k) + t * (error (k + 1) - error (k)));
    }

    std::vector<double> smoothed;
    for (size_t i = 0; i < grid.size(); ++i)
    {
        // Points outside 200 to 4000 Hz are not scored but still feed the smoothing of those
        // inside, which reaches four sigmas, 400 Hz, to each side.
        if (grid[i] < 200.0 || grid[i] > 4000.0)
            continue;
        double sum = 0.0, weights = 0.0;
        for (size_t j = 0; j < grid.size(); ++j)
        {
            const double z = (grid[j] - grid[i]) / sigmaHz;
            if (std::abs (z) > 4.0)
                continue;
            const double w = std::exp (-0.5 * z * z);
            sum += w * curve[j];
            weights += w;
        }
        smoothed.push_back (sum / weights);
    }

    double mean = 0.0;
    for (const auto d : smoothed)
        mean += d;
    // With the mean removed, an output that is 3 dB too loud everywhere has distance 0, and the 3
    // dB shows only in meanDb.
    mean /= double (smoothed.size());
    double sum = 0.0;
    for (const auto d : smoothed)
        sum += (d - mean) * (d - mean);
    if (meanDb != nullptr)
        *meanDb = mean;
    return std::sqrt (sum / double (smoothed.size()));
}

Shift stageShift (double sampleRate)
{
    return [sampleRate] (const std::vector<float>& input, double pitchRatio, double formantRatio)
    {
        Stage stage;
        stage.prepare (sampleRate, 512);
        // run() takes semitones, so the ratios are turned back here. The stage is new for each
        // call, so no signal carries over from one input to the next.
        const Knobs knobs { 12.0 * std::log2 (pitchRatio), 12.0 * std::log2 (formantRatio) };
        return run (stage, input, [knobs] (long) { return knobs; }, fixedBlocks (512));
    };
}

Shift libraryShift (double sampleRate)
{
    return [sampleRate] (const std::vector<float>& input, double pitchRatio, double formantRatio)
    {
        using RubberBand::RubberBandStretcher;
        RubberBandStretcher stretcher ((size_t) sampleRate, 1,
                                       RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner
                                           | RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionFormantPreserved);
        stretcher.setPitchScale (pitchRatio);
        // Its formant scale is relative to the pitch-shifted signal; 0 preserves the envelope.
        stretcher.setFormantScale (formantRatio == 1.0 ? 0.0 : formantRatio / pitchRatio);
        constexpr size_t chunk = 512;
        stretcher.setMaxProcessSize (chunk);
        std::vector<float> output, piece (8192);
        output.reserve (input.size() + piece.size());
        for (size_t pos = 0; pos < input.size(); pos += chunk)
        {
            const float* in[1] = { input.data() + pos };
            stretcher.process (in, std::min (chunk, input.size() - pos), false);
            // Drains the stretcher after each chunk, in pieces of at most 8192 samples. The final
            // flag is never set, so what is still inside after the last chunk is left out and the
            // output's length need not match the input's.
            for (int available = stretcher.available(); available > 0; available = stretcher.available())
            {
                float* out[1] = { piece.data() };
                const auto got = stretcher.retrieve (out, std::min ((size_t) available, piece.size()));
                output.insert (output.end(), piece.begin(), piece.begin() + (long) got);
            }
        }
        return output;
    };
}

double meanEnvelopeDistanceDb (const Shift& shift, double sampleRate, Knobs knobs)
{
    double sum = 0.0;
    int count = 0;
    for (const auto& vowel : { vowelA, vowelI, vowelU })
        for (const double f0 : { 110.0, 150.0, 220.0 })
        {
            const auto out = shift (voiceLike (sampleRate, (long) (1.5 * sampleRate), 3, f0, vowel), ratio (knobs.pitch), ratio (knobs.formant));
            // The harmonics are looked for at the shifted pitch, but the envelope is moved by the
            // formant ratio alone: 12 semitones of pitch with formant 0 puts a 110 Hz voice at 220
            // Hz under an unmoved vowel.
            sum += envelopeDistanceDb (out, sampleRate, f0 * ratio (knobs.pitch), vowel, ratio (knobs.formant));
            ++count;
        }
    return sum / count;
}
} // namespace ShifterProbe
