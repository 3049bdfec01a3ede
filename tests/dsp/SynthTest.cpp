#include "dsp/Synth.h"
#include "dsp/SynthSound.h"
#include "dsp/SynthVoice.h"
#include "dsp/SynthWaveform.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

//==============================================================================
// The framework's containers allocate through malloc rather than operator new, which the shared
// counting allocator does not see; this binary also counts malloc-family calls per thread.
#if ! defined(ZORVEL_SANITIZED)
#define SYNTH_TEST_COUNTS_MALLOC 1
namespace
{
thread_local std::size_t mallocCalls = 0;
}

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);

void* malloc (std::size_t size)
{
    ++mallocCalls;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    ++mallocCalls;
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    ++mallocCalls;
    return __libc_realloc (p, size);
}
}
#endif

namespace
{
std::size_t mallocCallCount()
{
   #if SYNTH_TEST_COUNTS_MALLOC
    return mallocCalls;
   #else
    return 0;
   #endif
}

constexpr int blockSize = 512;

double noteHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

// A synthesizer with a two-channel work buffer, rendered the way the processor does.
struct Rig
{
    explicit Rig (double rate) : sampleRate (rate)
    {
        synth.setCurrentPlaybackSampleRate (rate);
        buffer.clear();
    }

    // Renders n samples (any length) with the events in midi at their positions; keeps channel 0.
    std::vector<float> render (int n, const juce::MidiBuffer& midi = {})
    {
        std::vector<float> out;
        out.reserve ((size_t) n);

        for (int done = 0; done < n;)
        {
            const auto len = std::min (blockSize, n - done);
            juce::MidiBuffer part;
            part.addEvents (midi, done, len, -done);
            buffer.clear();
            synth.renderNextBlock (buffer, part, 0, len);

            for (int i = 0; i < len; ++i)
            {
                out.push_back (buffer.getSample (0, i));
                channelsDiffer = channelsDiffer || buffer.getSample (1, i) != buffer.getSample (0, i);
            }

            done += len;
        }

        return out;
    }

    std::vector<float> render (int n, const juce::MidiMessage& message)
    {
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);
        return render (n, midi);
    }

    SynthVoice& voice (int index) { return *dynamic_cast<SynthVoice*> (synth.getVoice (index)); }

    int activeVoices()
    {
        int count = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            count += synth.getVoice (i)->isVoiceActive() ? 1 : 0;
        return count;
    }

    double sampleRate;
    Synth synth;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    bool channelsDiffer = false;
};

juce::MidiMessage on (int note, float velocity = 1.0f) { return juce::MidiMessage::noteOn (1, note, velocity); }
juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (1, note); }

// Blackman-Harris windowed magnitude spectrum of the first 2^order samples (bin spacing rate / 2^order),
// scaled so a sine of amplitude A peaks at about A.
std::vector<double> spectrum (const std::vector<float>& signal, int order)
{
    const int n = 1 << order;
    std::vector<float> data ((size_t) (2 * n), 0.0f);
    double windowSum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto t = 2.0 * juce::MathConstants<double>::pi * i / (n - 1);
        const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        data[(size_t) i] = (float) (w * signal[(size_t) i]);
        windowSum += w;
    }

    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());

    std::vector<double> magnitudes ((size_t) (n / 2 + 1));
    for (size_t k = 0; k < magnitudes.size(); ++k)
        magnitudes[k] = 2.0 * data[k] / windowSum;

    return magnitudes;
}

// Peak magnitude within +-3 bins of a frequency.
double peakNear (const std::vector<double>& mags, double hz, double binHz)
{
    const auto centre = (int) std::lround (hz / binHz);
    double peak = 0.0;

    for (int k = std::max (0, centre - 3); k <= std::min ((int) mags.size() - 1, centre + 3); ++k)
        peak = std::max (peak, mags[(size_t) k]);

    return peak;
}

// Amplitude of the component at exactly hz [Hz], by a Blackman-Harris windowed DFT at that frequency.
double amplitudeAt (const std::vector<float>& signal, double hz, double sampleRate)
{
    const auto n = signal.size();
    std::complex<double> sum;
    double windowSum = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        const auto t = 2.0 * juce::MathConstants<double>::pi * (double) i / (double) (n - 1);
        const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        sum += w * (double) signal[i] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * (double) i / sampleRate);
        windowSum += w;
    }

    return 2.0 * std::abs (sum) / windowSum;
}

// Largest magnitude more than 6 bins away from every harmonic of f0 (the window's main lobe is 4 bins wide).
double worstInharmonic (const std::vector<double>& mags, double f0, double binHz)
{
    double worst = 0.0;

    for (size_t k = 8; k < mags.size(); ++k)
    {
        const auto hz = (double) k * binHz;
        const auto nearest = std::round (hz / f0) * f0;

        if (std::abs (hz - nearest) > 6.0 * binHz)
            worst = std::max (worst, mags[k]);
    }

    return worst;
}

double db (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-12)); }

double rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}

// Share of the power [dB] that lies more than 6 bins away from every harmonic of f0 (aliases,
// lookup noise), over the first 2^order samples; the bins next to DC are left out.
double inharmonicPowerDb (const std::vector<float>& signal, double f0, double sampleRate, int order)
{
    const auto binHz = sampleRate / (1 << order);
    const auto mags = spectrum (signal, order);
    double total = 0.0, inharmonic = 0.0;

    for (size_t k = 8; k < mags.size(); ++k)
    {
        const auto power = mags[k] * mags[k];
        const auto hz = (double) k * binHz;
        total += power;

        if (std::abs (hz - std::max (1.0, std::round (hz / f0)) * f0) > 6.0 * binHz)
            inharmonic += power;
    }

    return 10.0 * std::log10 (std::max (inharmonic, 1e-30) / total);
}

// Power [dB] in the band from lowHz up to highHz of a magnitude spectrum with bins binHz apart.
double bandLevelDb (const std::vector<double>& mags, double binHz, double lowHz, double highHz)
{
    double power = 0.0;

    for (size_t k = (size_t) std::ceil (lowHz / binHz); k < mags.size() && (double) k * binHz <= highHz; ++k)
        power += mags[k] * mags[k];

    return 10.0 * std::log10 (std::max (power, 1e-30));
}
} // namespace

//==============================================================================
TEST (Synth, StartsWithEightSawtoothVoicesAndOneSound)
{
    Synth synth;
    ASSERT_EQ (synth.getNumVoices(), 8);
    ASSERT_EQ (synth.getNumSounds(), 1);
    EXPECT_NE (dynamic_cast<SynthSound*> (synth.getSound (0).get()), nullptr);

    for (int i = 0; i < synth.getNumVoices(); ++i)
    {
        const auto* voice = dynamic_cast<SynthVoice*> (synth.getVoice (i));
        ASSERT_NE (voice, nullptr);
        EXPECT_EQ (voice->getWaveIndex(), SynthWaveform::sawtooth);
        EXPECT_EQ (voice->getPitchBendRange(), 2.0f);
        EXPECT_FALSE (voice->isLegatoMode());
        EXPECT_EQ (voice->getGlideSamples(), 0.0f);
    }
}

TEST (Synth, VoiceCountChangesAtTheEndAndNewVoicesMatchTheFirst)
{
    Rig rig (48000.0);
    rig.synth.setWaveform ("Triangle");
    rig.synth.setPitchBendRange (7.0f);

    juce::MidiBuffer chord;
    for (int i = 0; i < 8; ++i)
        chord.addEvent (on (60 + i), 0);
    rig.render (blockSize, chord);
    ASSERT_EQ (rig.activeVoices(), 8);

    auto* first = rig.synth.getVoice (0);
    const auto firstNote = first->getCurrentlyPlayingNote();

    // Legato on: voices 2 to 8 are cut off at once; the first keeps sounding.
    rig.synth.setVoiceCount (1);
    ASSERT_EQ (rig.synth.getNumVoices(), 1);
    EXPECT_EQ (rig.synth.getVoice (0), first);
    EXPECT_EQ (first->getCurrentlyPlayingNote(), firstNote);

    // Back to 8: seven silent voices with the first one's waveform, bend range and rate.
    rig.synth.setVoiceCount (8);
    ASSERT_EQ (rig.synth.getNumVoices(), 8);
    EXPECT_EQ (rig.synth.getVoice (0), first);
    EXPECT_EQ (rig.activeVoices(), 1);

    for (int i = 1; i < 8; ++i)
    {
        EXPECT_EQ (rig.voice (i).getWaveIndex(), SynthWaveform::triangle);
        EXPECT_EQ (rig.voice (i).getPitchBendRange(), 7.0f);
        EXPECT_EQ (rig.voice (i).getSampleRate(), 48000.0);
    }

    // Asking for the count there already is changes nothing.
    auto* last = rig.synth.getVoice (7);
    rig.synth.setVoiceCount (8);
    EXPECT_EQ (rig.synth.getVoice (7), last);
}

TEST (Synth, ChangingTheVoiceCountKeepsTheSameVoicesAndAllocatesNothing)
{
    // A host's automation of "legato" changes the count on the audio thread.
    Rig rig (48000.0);
    juce::MidiBuffer chord;
    for (int i = 0; i < 8; ++i)
        chord.addEvent (on (60 + i), 0);
    rig.render (blockSize, chord);

    std::vector<juce::SynthesiserVoice*> voices;
    for (int i = 0; i < 8; ++i)
        voices.push_back (rig.synth.getVoice (i));

    const auto mallocsBefore = mallocCallCount();
    AllocationCounter counter;
    for (int round = 0; round < 3; ++round)
    {
        rig.synth.setVoiceCount (1);
        rig.synth.setVoiceCount (8);
    }
    const auto newCalls = counter.count();
    const auto mallocs = mallocCallCount() - mallocsBefore;

    // The voices set aside come back in their places, silent.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (rig.synth.getVoice (i), voices[(size_t) i]) << "voice " << i;
    EXPECT_EQ (rig.activeVoices(), 1);

    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";
    EXPECT_EQ (newCalls, 0u);
    EXPECT_EQ (mallocs, 0u);
}

TEST (Synth, PitchWheelBendsByItsRange)
{
    struct Case
    {
        int wheel;
        float range;
        double semitones;
    };

    const Case cases[] = {
        { 16383, 2.0f, 2.0 * 8191.0 / 8192.0 },
        { 0, 2.0f, -2.0 },
        { 8192, 2.0f, 0.0 },
        { 16383, 12.0f, 12.0 * 8191.0 / 8192.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("wheel " + std::to_string (c.wheel) + " range " + std::to_string (c.range));
        const auto expected = (float) (noteHz (69) * std::pow (2.0, c.semitones / 12.0) / 48000.0);

        // A wheel position set before the note is taken at note start.
        Rig rig (48000.0);
        rig.synth.setPitchBendRange (c.range);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::pitchWheel (1, c.wheel), 0);
        midi.addEvent (on (69), 0);
        rig.render (blockSize, midi);
        EXPECT_FLOAT_EQ (rig.voice (0).getOscillator().getPhaseIncrement(), expected);

        // Moving the wheel on a held note bends it too; the note stays the one its table was made for.
        Rig held (48000.0);
        held.synth.setPitchBendRange (c.range);
        held.render (blockSize, on (69));
        const auto limit = held.voice (0).getOscillator().getHarmonicLimit();
        held.render (blockSize, juce::MidiMessage::pitchWheel (1, c.wheel));
        EXPECT_FLOAT_EQ (held.voice (0).getOscillator().getPhaseIncrement(), expected);
        EXPECT_EQ (held.voice (0).getOscillator().getLastNote(), 69);
        EXPECT_NEAR (held.voice (0).getOscillator().getHarmonicLimit(), limit * std::pow (2.0, -c.semitones / 12.0), 1.0);
    }

    // At 0 the pitch is exactly two semitones down: the increment of note 67.
    Rig rig (48000.0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 0), 0);
    midi.addEvent (on (69), 0);
    rig.render (blockSize, midi);
    EXPECT_EQ (rig.voice (0).getOscillator().getPhaseIncrement(), (float) (noteHz (67) / 48000.0));
}

TEST (Synth, LegatoGlideLandsExactlyAfterItsLength)
{
    const auto glide = Synth::glideLengthInSamples (48000.0, 100.0f);
    ASSERT_EQ (glide, 4800.0f);
    EXPECT_EQ (Synth::glideLengthInSamples (44100.0, 0.0f), 0.0f);

    Rig rig (48000.0);
    rig.synth.setVoiceCount (1);
    rig.synth.setLegatoMode (true);
    rig.synth.setGlideSamples (glide);

    rig.render (blockSize, on (60));
    auto& voice = rig.voice (0);
    ASSERT_FLOAT_EQ (voice.getCurrentFrequency(), (float) noteHz (60)); // the first note has nothing to glide from

    // A second key steals the single voice and glides, exponentially, to its pitch.
    rig.render (2400, on (72));
    EXPECT_EQ (voice.getCurrentlyPlayingNote(), 72);
    EXPECT_EQ (voice.getGlideStepsLeft(), 2400);
    EXPECT_NEAR (voice.getCurrentFrequency(), std::sqrt (noteHz (60) * noteHz (72)), 0.05);

    rig.render (2399);
    EXPECT_EQ (voice.getGlideStepsLeft(), 1);
    EXPECT_NE (voice.getCurrentFrequency(), voice.getTargetFrequency());

    rig.render (1);
    EXPECT_EQ (voice.getGlideStepsLeft(), 0);
    EXPECT_EQ (voice.getCurrentFrequency(), (float) noteHz (72));
    EXPECT_FLOAT_EQ (voice.getOscillator().getPhaseIncrement(), (float) (noteHz (72) / 48000.0));

    // Releasing everything keeps the reached pitch in legato mode: the next note glides from it.
    rig.render (blockSize, off (72));
    EXPECT_FALSE (voice.isVoiceActive());
    rig.render (100, on (67));
    EXPECT_EQ (voice.getGlideStepsLeft(), 4700);

    // Stopping all notes mid-glide ends the note at once; the next one glides from where it got to.
    rig.synth.allNotesOff (0, false);
    EXPECT_FALSE (voice.isVoiceActive());
    EXPECT_EQ (voice.getLevel(), 0.0f);
    const auto reached = voice.getCurrentFrequency();
    EXPECT_GT (reached, (float) noteHz (67));
    EXPECT_LT (reached, (float) noteHz (72));
    rig.render (1, on (60));
    EXPECT_EQ (voice.getGlideStepsLeft(), 4799);

    // Glide 0: the change is instant.
    rig.synth.setGlideSamples (Synth::glideLengthInSamples (48000.0, 0.0f));
    rig.render (1, on (64));
    EXPECT_EQ (voice.getGlideStepsLeft(), 0);
    EXPECT_EQ (voice.getCurrentFrequency(), (float) noteHz (64));

    // Outside legato nothing glides, even with a glide length.
    Rig poly (48000.0);
    poly.synth.setGlideSamples (glide);
    poly.render (blockSize, on (60));
    poly.render (blockSize, off (60));
    poly.render (1, on (72));
    EXPECT_EQ (poly.voice (0).getGlideStepsLeft(), 0);
    EXPECT_EQ (poly.voice (0).getCurrentFrequency(), (float) noteHz (72));
}

TEST (Synth, StealsVoicesInTheFrameworksOrder)
{
    // Random playing with the sustain pedal on 8 voices; after every event each voice must hold
    // the same note as in the framework's own synthesiser with identical voices.
    Rig rig (48000.0);
    juce::Synthesiser reference;
    reference.setCurrentPlaybackSampleRate (48000.0);
    for (int i = 0; i < 8; ++i)
        reference.addVoice (new SynthVoice());
    reference.addSound (new SynthSound());

    std::mt19937 random (1234);
    juce::AudioBuffer<float> scratch (2, 64);
    bool pedal = false;
    int steals = 0;

    for (int event = 0; event < 2000; ++event)
    {
        juce::MidiMessage message;
        const auto roll = random() % 10;
        const auto note = 48 + (int) (random() % 25);

        if (roll < 6)
            message = on (note);
        else if (roll < 9)
            message = off (note);
        else
            message = juce::MidiMessage::controllerEvent (1, 64, (pedal = ! pedal) ? 127 : 0);

        const auto activeBefore = rig.activeVoices();
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);
        rig.render (64, midi);
        reference.renderNextBlock (scratch, midi, 0, 64);
        steals += (roll < 6 && activeBefore == 8) ? 1 : 0;

        for (int v = 0; v < 8; ++v)
            ASSERT_EQ (rig.synth.getVoice (v)->getCurrentlyPlayingNote(), reference.getVoice (v)->getCurrentlyPlayingNote())
                << "event " << event << " voice " << v;
    }

    EXPECT_GT (steals, 100);
}

//==============================================================================
TEST (Synth, SawtoothNoteSoundsAtItsFrequencyWithoutAliasing)
{
    Rig rig (48000.0);
    rig.synth.setWaveform ("Sawtooth");

    constexpr int order = 15;
    const auto binHz = 48000.0 / (1 << order);

    // 440 Hz: the strongest component is the fundamental, the harmonics fall as 1 / k.
    auto a4 = rig.render ((1 << order) + blockSize, on (69, 0.8f));
    a4.erase (a4.begin(), a4.begin() + blockSize);
    EXPECT_FALSE (rig.channelsDiffer);

    const auto mags = spectrum (a4, order);
    const auto peakBin = (size_t) std::distance (mags.begin(), std::max_element (mags.begin(), mags.end()));
    const auto a = mags[peakBin - 1], b = mags[peakBin], c = mags[peakBin + 1];
    const auto peakHz = ((double) peakBin + 0.5 * (a - c) / (a - 2.0 * b + c)) * binHz;
    EXPECT_NEAR (peakHz, 440.0, 0.5);

    const auto fundamental = amplitudeAt (a4, 440.0, 48000.0);
    EXPECT_NEAR (fundamental, 0.8 * 2.0 / juce::MathConstants<double>::pi, 0.01);
    for (int k : { 2, 3, 10, 50 })
        EXPECT_NEAR (amplitudeAt (a4, 440.0 * k, 48000.0) / fundamental, 1.0 / k, 0.05 / k) << "harmonic " << k;

    // 2637 Hz: the table holds harmonics 1 to 8 (9 sits at the limit). Harmonics 9 and up must not be there, and
    // nothing may fold back between the harmonics. A naive ramp at the same pitch, made here,
    // shows what folding looks like.
    Rig high (48000.0);
    auto c7 = high.render ((1 << order) + blockSize, on (100));
    c7.erase (c7.begin(), c7.begin() + blockSize);
    const auto f0 = noteHz (100);
    const auto highMags = spectrum (c7, order);
    const auto highFundamental = peakNear (highMags, f0, binHz);

    EXPECT_NEAR (amplitudeAt (c7, 8 * f0, 48000.0) / amplitudeAt (c7, f0, 48000.0), 1.0 / 8.0, 0.01);
    EXPECT_LT (db (peakNear (highMags, 9 * f0, binHz) / highFundamental), -50.0);           // 23.7 kHz, left out
    EXPECT_LT (db (peakNear (highMags, 48000.0 - 10 * f0, binHz) / highFundamental), -50.0); // harmonic 10 folded
    EXPECT_LT (db (worstInharmonic (highMags, f0, binHz) / highFundamental), -50.0);

    std::vector<float> naive (c7.size());
    double phase = 0.0;
    for (auto& x : naive)
    {
        x = (float) (2.0 * phase - 1.0);
        phase = std::fmod (phase + f0 / 48000.0, 1.0);
    }
    const auto naiveMags = spectrum (naive, order);
    EXPECT_GT (db (worstInharmonic (naiveMags, f0, binHz) / peakNear (naiveMags, f0, binHz)), -30.0);
}

TEST (Synth, GlidesAndBendsUpwardStayBandLimited)
{
    // A fresh sawtooth note 84 at 48 kHz against the same pitch reached by a legato glide from note 36
    // and by note 60 bent up 24 semitones: each must alias no more than the fresh note (3 dB of slack).
    constexpr int order = 15;
    constexpr double rate = 48000.0;
    const auto f0 = noteHz (84);
    const auto settle = 4 * blockSize;

    const auto measure = [&] (Rig& rig)
    {
        auto out = rig.render ((1 << order) + settle);
        out.erase (out.begin(), out.begin() + settle);
        return inharmonicPowerDb (out, f0, rate, order);
    };

    Rig fresh (rate);
    fresh.render (blockSize, on (84));
    const auto freshDb = measure (fresh);

    // On the way, after every block, the table holds no harmonic that the pitch reached would fold.
    const auto followsThePitch = [] (Rig& rig, int blocks, const juce::MidiBuffer& midi)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer part;
            part.addEvents (midi, b * blockSize, blockSize, -b * blockSize);
            rig.render (blockSize, part);
            const auto& osc = rig.voice (0).getOscillator();
            ASSERT_LE (osc.getTableHarmonics(), osc.getHarmonicLimit()) << "block " << b;
        }
    };

    Rig glide (rate);
    glide.synth.setVoiceCount (1);
    glide.synth.setLegatoMode (true);
    glide.synth.setGlideSamples (Synth::glideLengthInSamples (rate, 200.0f));
    glide.render (blockSize, on (36));
    juce::MidiBuffer second;
    second.addEvent (on (84), 0);
    followsThePitch (glide, 19, second); // 200 ms
    ASSERT_EQ (glide.voice (0).getGlideStepsLeft(), 0);
    const auto glideDb = measure (glide);

    // The wheel moves as a player's would: 14-bit steps every 64 samples over a quarter of a second.
    Rig bend (rate);
    bend.synth.setPitchBendRange (24.0f);
    bend.render (blockSize, on (60));
    juce::MidiBuffer wheel;
    for (int step = 1; step <= 188; ++step)
        wheel.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + (int) std::lround (8191.0 * step / 188.0)), step * 64);
    followsThePitch (bend, 24, wheel);
    const auto bendDb = measure (bend);

    EXPECT_LT (freshDb, -30.0);
    EXPECT_LT (glideDb, freshDb + 3.0) << "fresh " << freshDb << " dB";
    EXPECT_LT (bendDb, freshDb + 3.0) << "fresh " << freshDb << " dB";
}

TEST (Synth, GlidesAndBendsComeToRestWithTheHarmonicsOfTheNoteStruckFresh)
{
    // A legato glide (100 ms) or a wheel bend ends on a pitch; once it has rested there, the voice
    // must hold the table a fresh note of that pitch builds (so the same harmonic count, and the same
    // level in the band the talkbox needs for consonants), whichever way the pitch came. On the way,
    // at every sample, the table holds no harmonic at or above half the rate.
    struct Case
    {
        const char* name;
        double rate;
        const char* waveform;
        int fromNote;
        int toNote;         // the note a glide goes to; for a bend, the note struck fresh to compare
        float bendSemitones; // 0: a legato glide from fromNote to toNote; else a bend of fromNote
    };

    const Case cases[] = {
        { "glide C6 to C3", 48000.0, "Sawtooth", 84, 48, 0.0f },
        { "glide C5 to C2", 48000.0, "Sawtooth", 72, 36, 0.0f },
        { "glide C3 to C6", 48000.0, "Sawtooth", 48, 84, 0.0f },
        { "square glide 96 to 60", 44100.0, "Square", 96, 60, 0.0f },
        { "bend -24 on C4", 48000.0, "Sawtooth", 60, 36, -24.0f },
        { "triangle bend -12 on 90", 96000.0, "Triangle", 90, 78, -12.0f },
    };

    constexpr int order = 15;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto binHz = c.rate / (1 << order);

        Rig fresh (c.rate);
        fresh.synth.setWaveform (c.waveform);
        fresh.render (blockSize, on (c.toNote));
        const auto& freshOsc = fresh.voice (0).getOscillator();
        const auto freshMags = spectrum (fresh.render (1 << order), order);

        Rig moved (c.rate);
        moved.synth.setWaveform (c.waveform);
        moved.synth.setVoiceCount (1);
        moved.synth.setLegatoMode (true);
        moved.synth.setGlideSamples (Synth::glideLengthInSamples (c.rate, 100.0f));
        moved.synth.setPitchBendRange (std::abs (c.bendSemitones));
        moved.render (blockSize, on (c.fromNote));

        // The move, rendered one sample at a time: the second note, or the wheel stepping every
        // 64 samples to the end of its throw over 8192 samples.
        juce::MidiBuffer move;
        auto moveLength = (int) Synth::glideLengthInSamples (c.rate, 100.0f);

        if (c.bendSemitones == 0.0f)
        {
            move.addEvent (on (c.toNote), 0);
        }
        else
        {
            moveLength = 8192;
            for (int step = 1; step <= moveLength / 64; ++step)
                move.addEvent (juce::MidiMessage::pitchWheel (1, 8192 - 8192 * step / (moveLength / 64)), (step - 1) * 64);
        }

        const auto& osc = moved.voice (0).getOscillator();

        for (int s = 0; s < moveLength; ++s)
        {
            juce::MidiBuffer part;
            part.addEvents (move, s, 1, -s);
            moved.render (1, part);
            ASSERT_LE (osc.getTableHarmonics(), osc.getHarmonicLimit()) << "sample " << s;
        }

        ASSERT_EQ (moved.voice (0).getGlideStepsLeft(), 0);
        ASSERT_EQ (osc.getPhaseIncrement(), freshOsc.getPhaseIncrement());

        // At rest.
        moved.render (SynthOscillator::settleSamples + 2 * blockSize);
        const auto movedMags = spectrum (moved.render (1 << order), order);

        EXPECT_EQ (osc.getTableHarmonics(), freshOsc.getTableHarmonics());
        EXPECT_TRUE (std::equal (osc.getWavetable(), osc.getWavetable() + SynthOscillator::tableSize, freshOsc.getWavetable()))
            << "the table differs from the fresh note's";

        const auto freshHigh = bandLevelDb (freshMags, binHz, 3000.0, 12000.0);
        const auto movedHigh = bandLevelDb (movedMags, binHz, 3000.0, 12000.0);
        EXPECT_NEAR (movedHigh, freshHigh, 1.0) << "3-12 kHz: fresh " << freshHigh << " dB";
        EXPECT_NEAR (bandLevelDb (movedMags, binHz, 20.0, 1000.0), bandLevelDb (freshMags, binHz, 20.0, 1000.0), 1.0);
    }
}

TEST (Synth, WaveformChangeOnAHeldNoteIsHeard)
{
    struct Shape
    {
        const char* name;
        double rms;        // of the full-velocity cycle (the triangle swings -0.5..0.5)
        double secondToFirst;
        double thirdToFirst;
    };

    const Shape sine { "Sine", std::sqrt (0.5), 0.0, 0.0 };
    const Shape triangle { "Triangle", 0.5 / std::sqrt (3.0), 0.0, 1.0 / 9.0 };
    const Shape square { "Square", 1.0, 0.0, 1.0 / 3.0 };
    const Shape sawtooth { "Sawtooth", 1.0 / std::sqrt (3.0), 1.0 / 2.0, 1.0 / 3.0 };

    const std::pair<Shape, Shape> changes[] = {
        { sine, sawtooth }, { sine, triangle }, { sawtooth, square }, { square, triangle }, { sawtooth, sine },
    };

    constexpr int order = 14;
    const auto binHz = 48000.0 / (1 << order);
    const auto f0 = noteHz (57); // 220 Hz

    const auto expectShape = [&] (const std::vector<float>& signal, const Shape& shape)
    {
        SCOPED_TRACE (shape.name);
        EXPECT_NEAR (rms (signal, 0), shape.rms, 0.03 * shape.rms);
        const auto mags = spectrum (signal, order);
        const auto first = peakNear (mags, f0, binHz);
        EXPECT_NEAR (peakNear (mags, 2 * f0, binHz) / first, shape.secondToFirst, 0.01);
        EXPECT_NEAR (peakNear (mags, 3 * f0, binHz) / first, shape.thirdToFirst, 0.02);
    };

    for (const auto& [from, to] : changes)
    {
        SCOPED_TRACE (std::string (from.name) + " to " + to.name);

        // On the held note: the next block already plays the new waveform.
        Rig rig (48000.0);
        rig.synth.setWaveform (from.name);
        expectShape (rig.render (1 << order, on (57)), from);
        rig.synth.setWaveform (to.name);
        expectShape (rig.render (1 << order), to);

        // On the same note played again after the change.
        rig.render (blockSize, off (57));
        rig.synth.setWaveform (from.name);
        rig.render (blockSize, on (57));
        rig.render (blockSize, off (57));
        rig.synth.setWaveform (to.name);
        expectShape (rig.render (1 << order, on (57)), to);
    }
}

TEST (Synth, HighNotesAreSilentOnTableWaveformsButNotOnTheSine)
{
    Rig rig (44100.0);
    const auto loud = rig.render (4096, on (125));
    EXPECT_EQ (rms (loud, 0), 0.0);

    rig.synth.setWaveform ("Sine");
    EXPECT_NEAR (rms (rig.render (4096), 0), std::sqrt (0.5), 0.01);
}

TEST (Synth, VelocityIsTheLevelAndNotesStopAtOnce)
{
    Rig rig (48000.0);
    rig.synth.setWaveform ("Sine");
    EXPECT_NEAR (rms (rig.render (4800, on (69, 0.5f)), 0), 0.5 * std::sqrt (0.5), 0.01);

    juce::MidiBuffer midi;
    midi.addEvent (off (69), 100);
    const auto tail = rig.render (blockSize, midi);
    for (size_t i = 100; i < tail.size(); ++i)
        ASSERT_EQ (tail[i], 0.0f) << i;
    EXPECT_GT (rms ({ tail.begin(), tail.begin() + 100 }, 0), 0.2);
}

//==============================================================================
TEST (Synth, RenderingAllocatesNothing)
{
    // Everything the audio thread meets in steady play: notes, steals (polyphonic and legato),
    // table rebuilds for new notes and waveforms, glides and the pitch wheel.
    Rig rig (48000.0);
    std::vector<juce::MidiBuffer> blocks (64);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const auto base = 40 + (int) (b * 7 % 40);
        for (int i = 0; i < 10; ++i)
            blocks[b].addEvent (on (base + i), i * 37);
        blocks[b].addEvent (juce::MidiMessage::pitchWheel (1, (int) (b * 997 % 16384)), 300);
        blocks[b].addEvent (juce::MidiMessage::controllerEvent (1, 64, b % 4 == 0 ? 127 : 0), 350);
        for (int i = 0; i < 10; i += 2)
            blocks[b].addEvent (off (base + i), 400 + i);
    }

    const char* const waveforms[] = { "Sawtooth", "Sine", "Square", "Triangle" };

    // Then, in legato mode, a glide down that comes to rest and a bend down that does too: tables
    // that take harmonics back as the pitch falls, in place and by the inverse transform, and the
    // table built afresh for the pitch at rest.
    std::vector<juce::MidiBuffer> resting (24);
    resting[0].addEvent (on (96), 0);
    resting[1].addEvent (on (40), 0);
    resting[8].addEvent (juce::MidiMessage::pitchWheel (1, 0), 0);
    resting[16].addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);

    const auto play = [&] (std::size_t& newCalls, std::size_t& mallocs)
    {
        for (int legato = 0; legato < 2; ++legato)
        {
            rig.synth.setVoiceCount (legato ? 1 : 8);
            rig.synth.setLegatoMode (legato == 1);
            rig.synth.setGlideSamples (legato ? 300.0f : 0.0f);

            for (size_t b = 0; b < blocks.size(); ++b)
            {
                rig.synth.setWaveform (waveforms[b % 4]);
                const auto mallocsBefore = mallocCallCount();
                AllocationCounter counter;
                rig.synth.renderNextBlock (rig.buffer, blocks[b], 0, blockSize);
                newCalls += counter.count();
                mallocs += mallocCallCount() - mallocsBefore;
            }
        }

        rig.synth.setWaveform ("Sawtooth");

        for (const auto& midi : resting)
        {
            const auto mallocsBefore = mallocCallCount();
            AllocationCounter counter;
            rig.synth.renderNextBlock (rig.buffer, midi, 0, blockSize);
            newCalls += counter.count();
            mallocs += mallocCallCount() - mallocsBefore;
        }
    };

   #if SYNTH_TEST_COUNTS_MALLOC
    {
        const auto before = mallocCallCount();
        juce::HeapBlock<char> probe (64);
        ASSERT_GT (mallocCallCount(), before) << "the malloc counter does not see the framework's allocations";
    }
   #endif

    std::size_t warmNew = 0, warmMalloc = 0;
    play (warmNew, warmMalloc);

    std::size_t newCalls = 0, mallocs = 0;
    play (newCalls, mallocs);

    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    EXPECT_EQ (newCalls, 0u);
    EXPECT_EQ (mallocs, 0u);
}

TEST (Synth, SettingsFromOtherThreadsWhileRendering)
{
    // Two parameter threads flip the voice count and the settings while the audio thread plays;
    // every voice list change is one step under the lock, so the list ends consistent.
    Rig rig (48000.0);
    std::atomic<bool> running { true };

    const auto updater = [&] (int seed)
    {
        std::mt19937 random ((unsigned) seed);
        const char* const waveforms[] = { "Sawtooth", "Sine", "Square", "Triangle" };

        while (running.load())
        {
            const bool legato = random() % 2 == 0;
            rig.synth.setWaveform (waveforms[random() % 4]);
            rig.synth.setPitchBendRange ((float) (1 + random() % 24));
            rig.synth.setVoiceCount (legato ? 1 : 8);
            rig.synth.setLegatoMode (legato);
            rig.synth.setGlideSamples ((float) (random() % 2000));
        }
    };

    std::thread first (updater, 1), second (updater, 2);

    for (int b = 0; b < 300; ++b)
    {
        juce::MidiBuffer midi;
        midi.addEvent (on (48 + b % 24), 0);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, (b * 331) % 16384), 200);
        midi.addEvent (off (48 + (b + 20) % 24), 300);
        rig.buffer.clear();
        rig.synth.renderNextBlock (rig.buffer, midi, 0, blockSize);
        ASSERT_TRUE (std::isfinite (rig.buffer.getMagnitude (0, blockSize)));
    }

    running = false;
    first.join();
    second.join();

    const auto count = rig.synth.getNumVoices();
    EXPECT_TRUE (count == 1 || count == 8) << count;
}
