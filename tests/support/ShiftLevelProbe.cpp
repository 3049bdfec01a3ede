/*
 * Renders a voice through the whole plug-in and measures how its level changes. The top half makes
 * or loads test voices, and render plays one under a held note or short notes. The rest cuts
 * signals into 10 ms frames of mean power, chooses which frames count, and compares them in dB.
 * Rendered output still contains the plug-in's latency, so a measurement that sets it against the
 * voice has to shift by it. Powers stay linear until the final conversion to dB.
 */
#include "ShiftLevelProbe.h"

#include "ProcessorHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace ShiftLevelProbe
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// 10 ms in samples, for instance 441 at 44.1 kHz. It is never below one, because callers divide by
// it and step by it.
long frameLength (double sampleRate)
{
    return std::max (1L, std::lround (0.01 * sampleRate));
}

// The tiny addend keeps the logarithm finite: a power of zero reads -300 dB.
double db (double power)
{
    return 10.0 * std::log10 (power + 1.0e-30);
}
} // namespace

// Reads the first channel only, at the file's own rate. An unreadable file gives a voice without
// samples, and a length of zero or less means the whole file.
Voice spokenPhrase (const juce::File& wav, double seconds)
{
    Voice voice;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    if (reader == nullptr)
        return voice;
    auto length = (long) reader->lengthInSamples;
    if (seconds > 0.0)
        length = std::min (length, (long) (seconds * reader->sampleRate));
    juce::AudioBuffer<float> buffer (1, (int) length);
    reader->read (&buffer, 0, (int) length, 0, true, false);
    voice.sampleRate = reader->sampleRate;
    voice.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
    return voice;
}

// Takes the voice by value, so the caller's copy stays as it was. The same seed adds the same
// noise. At -60 dB the amplitude is 1.732 * 0.001, about 0.0017.
Voice withNoiseFloor (Voice voice, double rmsDb, unsigned seed)
{
    juce::Random random ((juce::int64) seed);
    // Uniform noise of amplitude a has an rms of a / sqrt (3).
    const auto amplitude = (float) (std::sqrt (3.0) * std::pow (10.0, rmsDb / 20.0));
    for (auto& v : voice.samples)
        v += amplitude * (2.0f * random.nextFloat() - 1.0f);
    return voice;
}

std::vector<float> noiseBursts (double sampleRate, double seconds, double burstMs, double periodMs, unsigned seed)
{
    std::vector<float> out ((size_t) (seconds * sampleRate), 0.0f);
    juce::Random random ((juce::int64) seed);
    // Each period opens with its burst: 50 ms in every 200 ms at 48 kHz is 2400 samples of noise,
    // then 7200 of silence. The period must come to at least one sample, as it is a divisor.
    const auto burst = (long) (burstMs * 0.001 * sampleRate), period = (long) (periodMs * 0.001 * sampleRate);
    for (size_t i = 0; i < out.size(); ++i)
        if ((long) i % period < burst)
            out[i] = 0.3f * (2.0f * random.nextFloat() - 1.0f);
    return out;
}

std::vector<float> tremolo (double sampleRate, double seconds, double hz, unsigned seed)
{
    std::vector<float> out ((size_t) (seconds * sampleRate));
    juce::Random random ((juce::int64) seed);
    for (size_t i = 0; i < out.size(); ++i)
    {
        // The depth swings between 0.1 and 1.0, a range of 20 dB, so the noise never falls silent.
        const double depth = 0.55 + 0.45 * std::sin (twoPi * hz * double (i) / sampleRate);
        out[i] = float (depth * 0.3 * (2.0 * random.nextFloat() - 1.0));
    }
    return out;
}

std::vector<float> steadyNoise (double sampleRate, double seconds, unsigned seed)
{
    std::vector<float> out ((size_t) (seconds * sampleRate));
    juce::Random random ((juce::int64) seed);
    for (auto& v : out)
        v = 0.3f * (2.0f * random.nextFloat() - 1.0f);
    return out;
}

// Silence of offMs comes before the first syllable and after each one. With 250 ms on and 150 ms
// off at 48 kHz, the onsets are at 7200, 26400 and so on. Every syllable is a copy of the same
// buzz, so level differences between them in a render do not come from the input.
Syllables buzzSyllables (double sampleRate, int count, double onMs, double offMs)
{
    const auto on = (long) (onMs * 0.001 * sampleRate), off = (long) (offMs * 0.001 * sampleRate);
    const auto ramp = (long) (0.002 * sampleRate);
    Syllables s;
    s.samples.assign ((size_t) (off + count * (on + off)), 0.0f);
    const auto buzz = ProcessorHarness::vowel (150.0, (int) on, sampleRate);
    for (int k = 0; k < count; ++k)
    {
        const long start = off + k * (on + off);
        s.onsets.push_back (start);
        for (long i = 0; i < on; ++i)
        {
            // Linear 2 ms ramps at both ends, reaching zero on the first and last sample, keep the
            // edges from clicking.
            const double edge = std::min ({ 1.0, double (i) / double (ramp), double (on - 1 - i) / double (ramp) });
            s.samples[(size_t) (start + i)] = float (edge) * buzz[(size_t) i];
        }
    }
    return s;
}

// Finds where the voice rises out of quiet. A frame is an onset if it crosses -25 dB relative to
// the loudest frame from below, and one of the five frames before it lay under -40 dB. The second
// test rejects mere dips within a phrase. Results are frame starts, so they are accurate to 10 ms.
std::vector<long> voiceOnsets (const std::vector<float>& voice, double sampleRate)
{
    const auto powers = framePowers (voice, sampleRate);
    const auto loudest = powers.empty() ? 0.0 : *std::max_element (powers.begin(), powers.end());
    const auto frame = frameLength (sampleRate);
    std::vector<long> onsets;
    // The look back needs five frames, so an onset in the first 50 ms is not reported.
    for (size_t i = 5; i < powers.size(); ++i)
    {
        if (powers[i] < loudest * std::pow (10.0, -2.5) || powers[i - 1] >= loudest * std::pow (10.0, -2.5))
            continue;
        bool quietBefore = false;
        for (size_t j = i - 5; j < i; ++j)
            quietBefore = quietBefore || powers[j] < loudest * 1.0e-4;
        // Onsets less than 150 ms after the last accepted one are dropped.
        const auto t = (long) i * frame;
        if (quietBefore && (onsets.empty() || t - onsets.back() >= (long) (0.15 * sampleRate)))
            onsets.push_back (t);
    }
    return onsets;
}

// Plays the voice into both inputs of a fresh processor and keeps the left output, as long as the
// input. The tail that latency pushes past the end is therefore lost.
Rendered render (const Voice& voice, const Setup& setup)
{
    ProcessorHarness h;
    h.prepare (voice.sampleRate, setup.blockSize);
    h.processor.pitchShifterStage.setLevelMatching (setup.matching);
    h.set ("pitch", (float) setup.pitch);
    h.set ("formant", (float) setup.formant);

    Rendered r;
    r.latency = h.processor.getLatencySamples();
    r.output.assign (voice.samples.size(), 0.0f);

    const auto total = (long) voice.samples.size();
    const auto noteLength = (long) (0.12 * voice.sampleRate);
    juce::AudioBuffer<float> io (2, setup.blockSize);
    juce::MidiBuffer midi;
    bool jumped = false;
    for (long pos = 0; pos < total; pos += setup.blockSize)
    {
        const int n = (int) std::min<long> (setup.blockSize, total - pos);
        // The knobs jump once, at the first block starting at or after the given time. At 48 kHz
        // with blocks of 512, a jump at 1 s happens at sample 48128. A negative time means no
        // jump.
        if (setup.jumpSeconds >= 0.0 && ! jumped && pos >= (long) (setup.jumpSeconds * voice.sampleRate))
        {
            h.set ("pitch", (float) setup.jumpPitch);
            h.set ("formant", (float) setup.jumpFormant);
            jumped = true;
        }
        midi.clear();
        // Without short notes, a single note starts with the first block and is held to the end.
        if (setup.shortNotes.empty())
        {
            if (pos == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, setup.note, (juce::uint8) 100), 0);
        }
        else
            for (const auto t : setup.shortNotes)
            {
                // The ranges are half open, so an event on a block boundary is sent once, in the
                // later block. Note-on and note-off are tested separately because the 120 ms note
                // may span several blocks.
                if (t >= pos && t < pos + n)
                    midi.addEvent (juce::MidiMessage::noteOn (1, setup.note, (juce::uint8) 100), (int) (t - pos));
                if (t + noteLength >= pos && t + noteLength < pos + n)
                    midi.addEvent (juce::MidiMessage::noteOff (1, setup.note), (int) (t + noteLength - pos));
            }

        io.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            io.copyFrom (c, 0, voice.samples.data() + pos, n);
        h.processor.processBlock (io, midi);
        std::copy (io.getReadPointer (0), io.getReadPointer (0) + n, r.output.begin() + pos);
    }
    return r;
}

// A last piece shorter than a frame is left out, so each value averages the same number of
// samples. A negative start counts as zero.
std::vector<double> framePowers (const std::vector<float>& signal, double sampleRate, long from)
{
    const auto frame = frameLength (sampleRate);
    std::vector<double> powers;
    for (long start = std::max (from, 0L); start + frame <= (long) signal.size(); start += frame)
    {
        double sum = 0.0;
        for (long i = start; i < start + frame; ++i)
            sum += double (signal[(size_t) i]) * signal[(size_t) i];
        powers.push_back (sum / double (frame));
    }
    return powers;
}

// Marks the frames within rangeDb of the loudest: 20 dB keeps those with at least a hundredth of
// its power. In pure silence no frame is marked.
std::vector<bool> loudFrames (const std::vector<double>& powers, double rangeDb)
{
    const auto loudest = powers.empty() ? 0.0 : *std::max_element (powers.begin(), powers.end());
    std::vector<bool> gate (powers.size());
    for (size_t i = 0; i < powers.size(); ++i)
        gate[i] = loudest > 0.0 && powers[i] >= loudest * std::pow (10.0, -0.1 * rangeDb);
    return gate;
}

// Averages power, not decibels, so loud frames dominate: powers of 1 and 0.01 give about -3 dB,
// not -10. An empty gate lets every frame through, and with nothing to average the result is -300.
double gatedLevelDb (const std::vector<double>& powers, const std::vector<bool>& gate)
{
    double sum = 0.0;
    long count = 0;
    for (size_t i = 0; i < powers.size(); ++i)
        if (gate.empty() || (i < gate.size() && gate[i]))
        {
            sum += powers[i];
            ++count;
        }
    return count > 0 ? db (sum / double (count)) : -300.0;
}

// Only gated frames yield a value, so positions in the result no longer match frame numbers. The
// shortest input sets the range.
std::vector<double> differencesDb (const std::vector<double>& a, const std::vector<double>& reference, const std::vector<bool>& gate)
{
    std::vector<double> d;
    for (size_t i = 0; i < std::min ({ a.size(), reference.size(), gate.size() }); ++i)
        if (gate[i])
            d.push_back (db (a[i]) - db (reference[i]));
    return d;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    // Interpolates between neighbours in sorted order: the 50th percentile of four values lies at
    // 1.5, halfway between the second and third.
    const double at = std::clamp (p, 0.0, 100.0) / 100.0 * double (values.size() - 1);
    const auto below = (size_t) std::floor (at);
    const auto above = std::min (below + 1, values.size() - 1);
    return values[below] + (at - double (below)) * (values[above] - values[below]);
}

// The sample form, dividing by n - 1, hence zero for fewer than two values.
double standardDeviation (const std::vector<double>& values)
{
    if (values.size() < 2)
        return 0.0;
    const double mean = std::accumulate (values.begin(), values.end(), 0.0) / double (values.size());
    double sum = 0.0;
    for (const auto v : values)
        sum += (v - mean) * (v - mean);
    return std::sqrt (sum / double (values.size() - 1));
}

double meanPower (const std::vector<float>& signal, long from, long length)
{
    // The range is cut to the signal, and the mean is taken over the samples that remain. An empty
    // range gives zero.
    const auto begin = std::clamp (from, 0L, (long) signal.size()), end = std::clamp (from + length, 0L, (long) signal.size());
    double sum = 0.0;
    for (long i = begin; i < end; ++i)
        sum += double (signal[(size_t) i]) * signal[(size_t) i];
    return end > begin ? sum / double (end - begin) : 0.0;
}

double levelDb (const std::vector<float>& signal, long from, long length)
{
    return db (meanPower (signal, from, length)); // -300 dB for none
}

// Marks output frames that should hold nothing but silence, because the voice was quiet all around
// the moment they came from. Quiet means more than 50 dB below the voice's loudest frame.
std::vector<bool> gapFrames (const std::vector<float>& voice, double sampleRate, int latency, size_t frames)
{
    const auto powers = framePowers (voice, sampleRate);
    const auto loudest = powers.empty() ? 0.0 : *std::max_element (powers.begin(), powers.end());
    const auto frame = frameLength (sampleRate);
    std::vector<bool> gap (frames, false);
    for (size_t i = 0; i < frames; ++i)
    {
        // The voice's frames that the output frame i and its neighbours came from.
        const long first = ((long) i * frame - latency) / frame - 5, last = ((long) i * frame - latency) / frame + 5;
        // Where the voice does not cover the whole neighbourhood, the frame stays unmarked.
        if (first < 0 || last >= (long) powers.size())
            continue;
        bool quiet = true;
        for (long j = first; j <= last && quiet; ++j)
            quiet = powers[(size_t) j] < loudest * 1.0e-5;
        gap[i] = quiet;
    }
    return gap;
}

SyllableLevels syllableLevels (const std::vector<float>& output, const std::vector<long>& onsets, int latency, double sampleRate)
{
    SyllableLevels levels;
    for (const auto t : onsets)
    {
        // Attack is the first 40 ms and sustain runs from 100 to 240 ms after the onset, both
        // moved by the latency. A syllable shorter than 240 ms would mix its gap into the sustain.
        levels.attack.push_back (levelDb (output, t + latency, (long) (0.04 * sampleRate)));
        levels.sustain.push_back (levelDb (output, t + latency + (long) (0.1 * sampleRate), (long) (0.14 * sampleRate)));
    }
    return levels;
}

double msAbove (const std::vector<double>& a, const std::vector<double>& reference, const std::vector<bool>& gate, double thresholdDb,
                size_t first, size_t last)
{
    int frames = 0;
    // Counts frames in first up to but not including last; they need not be adjacent. Each stands
    // for 10 ms.
    for (size_t i = first; i < std::min ({ last, a.size(), reference.size(), gate.size() }); ++i)
        frames += gate[i] && db (a[i]) - db (reference[i]) > thresholdDb;
    return 10.0 * frames;
}

// A positive result means that late trails early. Comparing power envelopes instead of waveforms
// lets signals match even when their pitch or phase differs.
int envelopeLag (const std::vector<float>& early, const std::vector<float>& late, double sampleRate, int maximumLag)
{
    // Power envelopes on a 1 ms grid, then the lag (in whole samples, searched on the
    // grid and refined sample by sample) that correlates them best.
    const auto envelope = [] (const std::vector<float>& s, int step)
    {
        std::vector<double> e (s.size() / (size_t) step);
        for (size_t k = 0; k < e.size(); ++k)
        {
            double sum = 0.0;
            for (size_t i = k * (size_t) step; i < (k + 1) * (size_t) step; ++i)
                sum += double (s[i]) * s[i];
            e[k] = sum;
        }
        return e;
    };
    const auto correlation = [] (const std::vector<double>& a, const std::vector<double>& b, long lag)
    {
        double sum = 0.0;
        for (long i = std::max (0L, -lag); i < (long) a.size() && i + lag < (long) b.size(); ++i)
            sum += a[(size_t) i] * b[(size_t) (i + lag)];
        return sum;
    };

    // The coarse pass limits the costly sample-by-sample search to one step either side of its
    // best lag: 97 lags at 48 kHz, however large maximumLag is.
    const int step = std::max (1, (int) std::lround (0.001 * sampleRate));
    const auto a = envelope (early, step), b = envelope (late, step);
    long best = 0;
    // Sums of powers cannot be negative, so the first lag tried always replaces this.
    double bestValue = -1.0;
    for (long lag = -maximumLag / step; lag <= maximumLag / step; ++lag)
        if (const auto c = correlation (a, b, lag); c > bestValue)
        {
            bestValue = c;
            best = lag;
        }

    // Refined on a one-sample grid around the best coarse lag.
    const auto fine = [] (const std::vector<float>& s)
    {
        std::vector<double> e (s.size());
        double smoothed = 0.0;
        for (size_t i = 0; i < s.size(); ++i)
        {
            // One-pole smoothing over roughly 50 samples. It delays both envelopes alike, so the
            // lag between them is unaffected.
            smoothed += 0.02 * (double (s[i]) * s[i] - smoothed);
            e[i] = smoothed;
        }
        return e;
    };
    const auto fa = fine (early), fb = fine (late);
    long bestFine = best * step;
    bestValue = -1.0;
    // May pass maximumLag by less than one step: at 48 kHz a limit of 1000 allows 20 coarse steps,
    // and this search then reaches 1008.
    for (long lag = best * step - step; lag <= best * step + step; ++lag)
        if (const auto c = correlation (fa, fb, lag); c > bestValue)
        {
            bestValue = c;
            bestFine = lag;
        }
    return (int) bestFine;
}
} // namespace ShiftLevelProbe
