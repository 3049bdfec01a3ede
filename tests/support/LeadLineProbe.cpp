/*
 * Synthesises or loads voices, writes note lines for them, renders both through the whole
 * processor and compares the results. Note times count samples of the input, while a render keeps
 * its latency alongside its output, so the note-based measurements add that latency before they
 * read a frame. The comparisons expect renders of the same voice and notes that differ only in
 * settings. Levels are held as mean powers and turned into dB at the end.
 */
#include "LeadLineProbe.h"

#include "ProcessorHarness.h"
#include "ShifterProbe.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

namespace LeadLineProbe
{
namespace
{
using ShiftLevelProbe::meanPower;

constexpr double twoPi = 6.283185307179586;

double db (double power)
{
    return 10.0 * std::log10 (power + 1.0e-30);
}

/** The vowel alone, without the noise floor, at -17 dBFS rms. */
std::vector<float> vowel (double sampleRate, double seconds)
{
    constexpr double f0 = 196.0, vibratoHz = 5.5, vibratoDepth = 0.005;
    std::vector<double> sum ((size_t) (seconds * sampleRate), 0.0);
    // Partials stop below 8 kHz, or below 0.45 of the sample rate where that is lower. At 48 kHz
    // the last is h = 40, at 7840 Hz.
    for (int h = 1; h * f0 < std::min (0.45 * sampleRate, 8000.0); ++h)
    {
        const double amplitude = ShifterProbe::vowelEnvelope (ShifterProbe::vowelA, h * f0);
        // The offset is proportional to h, so it only moves the starting point within the cycle
        // and leaves the waveform's shape as it is.
        const double start = twoPi * h * f0 / 997.0;
        for (size_t i = 0; i < sum.size(); ++i)
        {
            // The phase of f0 (1 + d sin (2 pi v t)), integrated.
            const double t = double (i) / sampleRate;
            // Multiplying the momentary frequency by t instead would make the vibrato swing wider
            // as time passes. Scaling this one phase by h keeps the partials exact multiples of
            // the fundamental throughout.
            const double phase = twoPi * f0 * (t + vibratoDepth * (1.0 - std::cos (twoPi * vibratoHz * t)) / (twoPi * vibratoHz));
            sum[i] += amplitude * std::sin (h * phase + start);
        }
    }
    double power = 0.0;
    for (const auto v : sum)
        power += v * v;
    // The target is an rms of about 0.141. The lower bounds on the size and the power keep a
    // zero-length vowel from dividing by zero.
    const double scale = std::pow (10.0, -17.0 / 20.0) / std::sqrt (power / double (std::max<size_t> (sum.size(), 1)) + 1.0e-30);
    std::vector<float> out (sum.size());
    for (size_t i = 0; i < sum.size(); ++i)
        out[i] = float (scale * sum[i]);
    return out;
}
} // namespace

Voice sungVowel (double sampleRate, double seconds, unsigned seed)
{
    return ShiftLevelProbe::withNoiseFloor ({ vowel (sampleRate, seconds), sampleRate }, -60.0, seed);
}

Voice vowelSyllables (double sampleRate, double seconds, unsigned seed)
{
    Voice voice { vowel (sampleRate, seconds), sampleRate };
    // At 48 kHz a syllable repeats every 12000 samples: 8640 of sound, including a rise and a fall
    // of 960 each, then 3360 of silence.
    const auto period = 0.25 * sampleRate, sound = 0.18 * sampleRate, edge = 0.02 * sampleRate;
    for (size_t i = 0; i < voice.samples.size(); ++i)
    {
        const double t = std::fmod (double (i), period);
        double gain = 0.0;
        // The raised cosine starts at 0, passes 0.5 halfway through the edge and meets the flat
        // part at 1, so the gain has no step that would click.
        if (t < edge)
            gain = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t / edge);
        else if (t < sound - edge)
            gain = 1.0;
        else if (t < sound)
            gain = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (t - (sound - edge)) / edge);
        voice.samples[i] *= float (gain);
    }
    // The noise is added after the gating, so the pauses hold the noise floor and not digital
    // silence.
    return ShiftLevelProbe::withNoiseFloor (std::move (voice), -60.0, seed);
}

Voice vowelWithNoiseBursts (double sampleRate, double seconds, unsigned seed)
{
    Voice voice { vowel (sampleRate, seconds), sampleRate };

    // The noise: white, through two second-order high-passes at 3 kHz, at the vowel's rms.
    std::vector<float> noise (voice.samples.size());
    juce::IIRFilter first, second;
    first.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, 3000.0));
    second.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, 3000.0));
    juce::Random random ((juce::int64) seed + 101);
    double noisePower = 0.0, vowelPower = 0.0;
    for (size_t i = 0; i < noise.size(); ++i)
    {
        // nextFloat() gives 0 to 1, mapped here to -1 to 1. Both filters keep their state across
        // the loop, so the noise runs on continuously, between the bursts as well.
        noise[i] = second.processSingleSampleRaw (first.processSingleSampleRaw (2.0f * random.nextFloat() - 1.0f));
        noisePower += double (noise[i]) * noise[i];
        vowelPower += double (voice.samples[i]) * voice.samples[i];
    }
    // The square root turns the power ratio into a gain for the samples. Both powers are taken
    // over the whole length, not burst by burst.
    const auto scale = std::sqrt (vowelPower / (noisePower + 1.0e-30));

    // The burst's share rises and falls over its edges while the vowel's falls and rises.
    const auto period = 0.7 * sampleRate, from = 0.35 * sampleRate, burst = 0.15 * sampleRate, edge = 0.002 * sampleRate;
    for (size_t i = 0; i < voice.samples.size(); ++i)
    {
        // The bursts run from 0.35 to 0.5 s, 1.05 to 1.2 s and so on. Before the first one fmod
        // returns a negative value, which would pass the length test, so those samples need the
        // check against `from`.
        const double into = std::fmod (double (i) - from, period);
        if (double (i) < from || into >= burst)
            continue;
        // The smallest of the three makes a trapezoid: 1 ms into the 2 ms edge the share is 0.5,
        // and it stays at 1 between the edges.
        const double share = std::min ({ 1.0, into / edge, (burst - into) / edge });
        voice.samples[i] = float ((1.0 - share) * voice.samples[i] + share * scale * noise[i]);
    }
    return ShiftLevelProbe::withNoiseFloor (std::move (voice), -60.0, seed);
}

Voice spokenPhraseAt (const juce::File& wav, double sampleRate, double seconds)
{
    auto voice = ShiftLevelProbe::spokenPhrase (wav, seconds);
    if (voice.samples.empty() || voice.sampleRate == sampleRate)
        return voice;
    // Input samples per output sample: 44.1 kHz to 48 kHz gives about 0.919, so the output is
    // longer than the input by the inverse of that.
    const auto ratio = voice.sampleRate / sampleRate;
    auto input = voice.samples;
    input.resize (input.size() + 256, 0.0f); // the interpolator reads a little ahead
    std::vector<float> out ((size_t) (double (voice.samples.size()) / ratio));
    juce::WindowedSincInterpolator interpolator;
    interpolator.process (ratio, input.data(), out.data(), (int) out.size());
    return { out, sampleRate };
}

std::vector<Note> melody (double sampleRate, double seconds, bool legato, unsigned seed)
{
    std::mt19937 generator (seed);
    // All draws come from one generator, so their order is part of the result: an added or moved
    // draw changes every note after it for the same seed.
    std::uniform_int_distribution<int> jumps (1, 20), lengthsMs (3, 10), direction (0, 1);
    constexpr int lowest = 45, highest = 77; // A2, F5
    const auto gap = legato ? 0L : (long) std::lround (0.08 * sampleRate);
    std::vector<Note> notes;
    int number = 57 + 12 * direction (generator); // A3 or A4
    for (long t = (long) std::lround (0.2 * sampleRate);;)
    {
        // Lengths are 3 to 10 steps of 50 ms, thus 150 to 500 ms. The line ends at the first note
        // that would run past `seconds`, even if a shorter one would still fit.
        const auto length = (long) std::lround (0.05 * lengthsMs (generator) * sampleRate);
        if (double (t + length) > seconds * sampleRate)
            break;
        notes.push_back ({ number, t, t + length });
        t += length + gap;

        auto jump = jumps (generator) * (direction (generator) == 0 ? -1 : 1);
        // A jump that leaves the range is turned round if it fits the other way, and otherwise
        // shrinks by a semitone. From 60, +20 fits neither way and ends as +17, at 77. One side
        // always has at least 16 semitones of room, so the jump never shrinks to 0 and the loop
        // ends.
        while (number + jump < lowest || number + jump > highest)
        {
            if (number - jump >= lowest && number - jump <= highest)
                jump = -jump;
            else
                jump -= jump > 0 ? 1 : -1;
        }
        number += jump;
    }
    return notes;
}

std::vector<Note> heldNotes (double sampleRate, const std::vector<int>& numbers, const std::vector<double>& seconds, double from)
{
    std::vector<Note> notes;
    auto t = (long) std::lround (from * sampleRate);
    for (size_t k = 0; k < numbers.size(); ++k)
    {
        // The last entry serves for all further notes: {0.5, 1.0} with four notes gives 0.5, 1, 1
        // and 1 s. `seconds` must hold at least one entry.
        const auto length = (long) std::lround (seconds[std::min (k, seconds.size() - 1)] * sampleRate);
        notes.push_back ({ numbers[k], t, t + length });
        t += length;
    }
    return notes;
}

Rendered render (const Voice& voice, const Performance& performance)
{
    ProcessorHarness h;
    h.prepare (voice.sampleRate, performance.blockSize);
    h.processor.pitchShifterStage.setLevelMatching (performance.matching);
    h.set ("waveShape", performance.waveShape);
    h.set ("legato", performance.legato ? 1.0f : 0.0f);
    h.set ("glideSpeed", (float) performance.glideMs);
    h.set ("pitch", (float) performance.pitch);
    h.set ("formant", (float) performance.formant);

    // Every note-on before the note-offs on the same sample: a legato note takes
    // the one voice from the last, whose key is let go at that moment.
    juce::MidiBuffer midi;
    // The buffer sorts events by time and keeps the order of insertion for equal times, so two
    // separate loops are enough to put the note-ons first.
    for (const auto& note : performance.notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note.number, (juce::uint8) 100), (int) note.start);
    for (const auto& note : performance.notes)
        midi.addEvent (juce::MidiMessage::noteOff (1, note.number), (int) note.end);

    const auto out = h.render (voice.samples, midi, performance.blockSize);
    Rendered r;
    r.latency = h.processor.getLatencySamples();
    // Only the first channel is kept, copied out because the render's buffer ends with this
    // function.
    r.output.assign (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
    return r;
}

std::vector<NoteLevels> compareNotes (const Rendered& shifted, const Rendered& zero, const std::vector<Note>& notes, double sampleRate,
                                      const Rendered* off)
{
    const auto ms = [sampleRate] (double milliseconds) { return (long) std::lround (0.001 * milliseconds * sampleRate); };
    const auto frame = ms (10.0);
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // The loudest frame of the line at pitch 0, and the gated levels of a part of a note.
    double loudest = 0.0;
    // The first 10 ms of each note are left out, so the frame that sets the gate below does not
    // come from a note's onset.
    for (const auto& note : notes)
        for (long f = note.start + zero.latency + ms (10.0); f + frame <= note.end + zero.latency; f += frame)
            loudest = std::max (loudest, meanPower (zero.output, f, frame));
    struct Part
    {
        double shifted = 0.0, zero = 0.0, off = 0.0;
        bool measured = false;
    };
    // Adds up the powers of the frames in [from, to) that lie within 20 dB of the loudest at pitch
    // 0. All three renders are summed over the same frames with the same weights, so the number of
    // frames cancels when two of the sums are compared.
    const auto part = [&] (long from, long to)
    {
        Part p;
        long frames = 0;
        for (long f = from; f < to; f += frame)
        {
            const auto length = std::min (frame, to - f);
            const auto z = meanPower (zero.output, f, length);
            if (z < 0.01 * loudest)
                continue;
            // A last piece shorter than a frame counts by its length: 5 ms weighs 0.5.
            const auto weight = double (length) / double (frame);
            p.zero += weight * z;
            p.shifted += weight * meanPower (shifted.output, f, length);
            p.off += off != nullptr ? weight * meanPower (off->output, f, length) : 0.0;
            frames += length;
        }
        // Less than 20 ms above the gate is too little for a level, and the caller then reports
        // NaN, or -300 dB for bodyAtZero.
        p.measured = frames >= 2 * frame;
        return p;
    };

    std::vector<NoteLevels> levels;
    double lastWhole = 0.0;
    for (size_t k = 0; k < notes.size(); ++k)
    {
        const auto start = notes[k].start + zero.latency, end = notes[k].end + zero.latency;
        NoteLevels n;
        n.loudestAtZero = db (loudest);
        const auto body = part (start + ms (120.0), end), whole = part (start + ms (10.0), end);
        n.bodyAtZero = body.measured ? db (body.zero) : -300.0;
        n.body = body.measured ? db (body.shifted) - db (body.zero) : nan;
        n.whole = whole.measured ? db (whole.shifted) - db (whole.zero) : nan;
        // The power gain the matching has settled on by the body of the note, from 120 ms after
        // its start. It stays 1 where it cannot be measured.
        const auto settledGain = body.measured && off != nullptr ? body.shifted / (body.off + 1.0e-30) : 1.0;

        // The louder of the two notes: the frames at pitch 0 around this one (raised
        // by how much louder the last note was, while this note's frames are still
        // its own) or either note's level, whichever is more.
        const auto wholeZero = meanPower (zero.output, start + ms (10.0), end - start - ms (10.0));
        // If the last note had four times the power of this one, the frames around are raised by
        // 4, about 6 dB. A quieter last note leaves them as they are, and the first note has none
        // before it.
        const auto raise = k > 0 ? std::max (1.0, lastWhole / (wholeZero + 1.0e-30)) : 1.0;
        const auto louder = std::max (wholeZero, k > 0 ? lastWhole : 0.0);
        for (long f = start; f < std::min (start + ms (150.0), end); f += frame)
        {
            double around = 0.0;
            // Taking the loudest of five frames, two either side, allows the shifted sound to
            // arrive up to 20 ms early or late without counting as a blast.
            for (long g = f - 2 * frame; g <= f + 2 * frame; g += frame)
                around = std::max (around, meanPower (zero.output, g, frame));
            const auto reference = std::max (raise * around, louder);
            const auto level = meanPower (shifted.output, f, frame);
            n.blast = std::max (n.blast, db (level) - db (reference));
            // The reference also takes in the render without matching, raised by the settled gain.
            // A peak that the shifter makes by itself is thus not charged to the matching, and
            // only what exceeds both is.
            if (off != nullptr)
                n.added = std::max (n.added, db (level) - db (std::max (reference, settledGain * meanPower (off->output, f, frame))));
        }
        lastWhole = wholeZero;
        levels.push_back (n);
    }
    return levels;
}

std::vector<double> frameLevelsDb (const Rendered& output, long from, double frameSeconds, int frames, double sampleRate)
{
    const auto frame = (long) std::lround (frameSeconds * sampleRate);
    std::vector<double> levels;
    // `from` is a time in the input, so the latency is added here, and the frames follow one
    // another without overlap.
    for (int f = 0; f < frames; ++f)
        levels.push_back (db (meanPower (output.output, from + output.latency + f * frame, frame)));
    return levels;
}

double residualDb (const std::vector<float>& on, const std::vector<float>& off, long from, long to, double sampleRate)
{
    const auto window = (long) std::lround (0.02 * sampleRate);
    double rest = 0.0, signal = 0.0;
    // Both signals are read at the same index, so they must have the same latency. Windows stop at
    // the shorter signal, and an incomplete last one is dropped. If none fits, both sums are zero
    // and the result is 0 dB.
    for (long w = std::max (from, 0L); w + window <= std::min ({ to, (long) on.size(), (long) off.size() }); w += window)
    {
        double cross = 0.0, offPower = 0.0;
        for (long i = w; i < w + window; ++i)
        {
            cross += double (on[(size_t) i]) * off[(size_t) i];
            offPower += double (off[(size_t) i]) * off[(size_t) i];
        }
        // The gain that brings `off` closest to `on` in the least-squares sense, found anew for
        // each 20 ms window. If `on` is exactly twice `off`, the gain is 2 and nothing remains, so
        // slow level changes drop out and only a change in the waveform counts. Where `off` is
        // silent the gain is 0 and all of `on` goes into the rest.
        const auto gain = offPower > 0.0 ? cross / offPower : 0.0;
        for (long i = w; i < w + window; ++i)
        {
            const auto r = double (on[(size_t) i]) - gain * off[(size_t) i];
            rest += r * r;
            signal += double (on[(size_t) i]) * on[(size_t) i];
        }
    }
    return db (rest) - db (signal);
}
} // namespace LeadLineProbe
