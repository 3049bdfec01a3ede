#include "dsp/Synth.h"
#include "dsp/SynthOscillator.h"
#include "dsp/SynthOscillatorBase.h"
#include "dsp/SynthWaveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
// Spectrum (bins 0..512) of the 1024-sample cycle an oscillator holds, by a plain double DFT.
std::vector<std::complex<double>> cycleSpectrum (const float* cycle)
{
    constexpr int n = SynthOscillator::tableSize;
    std::vector<std::complex<double>> bins (n / 2 + 1);

    for (int k = 0; k <= n / 2; ++k)
        for (int i = 0; i < n; ++i)
            bins[(size_t) k] += (double) cycle[i] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * k * i / n);

    return bins;
}

// 2^(1/12) in single precision, and the harmonic count that fits below half the rate at an
// increment, as the oscillator counts it (at most 512).
constexpr float semitone = 1.0594631f;

int harmonicsThatFit (float increment)
{
    return (int) std::min (512.0, 1.0 / (2.0 * (double) increment));
}

std::complex<double> sourceBin (int waveIndex, int k)
{
    const auto* spectrum = SynthOscillatorBase::getSpectrum (waveIndex);
    return { spectrum[2 * k], spectrum[2 * k + 1] };
}

// Keeps the shared tables alive for oscillators tested on their own.
class SynthOscillatorTest : public ::testing::Test
{
protected:
    Synth tablesOwner;
};
} // namespace

TEST (SynthSharedTables, SecondInstanceReusesTablesAndOutlivesTheFirst)
{
    ASSERT_EQ (SynthOscillatorBase::getInstanceCount(), 0);
    EXPECT_EQ (SynthOscillatorBase::getInverseFFT(), nullptr);

    const auto buildsBefore = SynthOscillatorBase::getTableBuildCount();
    auto first = std::make_unique<Synth>();
    EXPECT_EQ (SynthOscillatorBase::getTableBuildCount(), buildsBefore + 1);

    const auto* fft = SynthOscillatorBase::getInverseFFT();
    const auto sawBin3 = sourceBin (SynthWaveform::sawtooth, 3);
    ASSERT_NE (fft, nullptr);

    auto second = std::make_unique<Synth>();
    EXPECT_EQ (SynthOscillatorBase::getTableBuildCount(), buildsBefore + 1);
    EXPECT_EQ (SynthOscillatorBase::getInstanceCount(), 2);

    first.reset();
    EXPECT_EQ (SynthOscillatorBase::getInverseFFT(), fft);
    EXPECT_EQ (sourceBin (SynthWaveform::sawtooth, 3), sawBin3);

    // The survivor still builds tables and plays.
    second->setCurrentPlaybackSampleRate (48000.0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    juce::AudioBuffer<float> buffer (1, 512);
    buffer.clear();
    second->renderNextBlock (buffer, midi, 0, 512);
    EXPECT_GT (buffer.getRMSLevel (0, 0, 512), 0.3f);

    second.reset();
    EXPECT_EQ (SynthOscillatorBase::getInstanceCount(), 0);
    EXPECT_EQ (SynthOscillatorBase::getInverseFFT(), nullptr);

    // A later first instance builds again.
    Synth third;
    EXPECT_EQ (SynthOscillatorBase::getTableBuildCount(), buildsBefore + 2);
    EXPECT_NE (SynthOscillatorBase::getInverseFFT(), nullptr);
}

TEST_F (SynthOscillatorTest, SharedCyclesHaveTheirShapes)
{
    const auto* sine = SynthOscillatorBase::getSineTable();
    EXPECT_EQ (sine[0], 0.0f);
    EXPECT_NEAR (sine[256], 1.0f, 1e-6f);
    EXPECT_NEAR (sine[768], -1.0f, 1e-6f);

    // Sawtooth 2x - 1: bin k of a rising ramp is -N / (pi k) on the imaginary axis (plus the
    // -1 offset in bin 0); the triangle's odd bins fall as 1 / k^2 and its even bins vanish;
    // the square's odd bins fall as 1 / k.
    for (int k : { 1, 2, 5, 49 })
        EXPECT_NEAR (std::abs (sourceBin (SynthWaveform::sawtooth, k)),
                     1024.0 / (juce::MathConstants<double>::pi * k), 0.01 * 1024.0 / (juce::MathConstants<double>::pi * k));

    EXPECT_NEAR (std::abs (sourceBin (SynthWaveform::triangle, 3)) / std::abs (sourceBin (SynthWaveform::triangle, 1)), 1.0 / 9.0, 0.002);
    EXPECT_LT (std::abs (sourceBin (SynthWaveform::triangle, 2)), 1e-2);
    EXPECT_NEAR (std::abs (sourceBin (SynthWaveform::square, 2)), 2.0, 1e-3);
    EXPECT_NEAR (std::abs (sourceBin (SynthWaveform::square, 3)) / std::abs (sourceBin (SynthWaveform::square, 1)), 1.0 / 3.0, 0.005);

    // The negative-frequency half is stored too (mirror bins are conjugates).
    EXPECT_NEAR (std::abs (sourceBin (SynthWaveform::sawtooth, 1023) - std::conj (sourceBin (SynthWaveform::sawtooth, 1))), 0.0, 1e-3);
}

TEST_F (SynthOscillatorTest, TableHoldsExactlyTheHarmonicsBelowHalfTheRate)
{
    struct Case
    {
        double sampleRate;
        int note;
        int harmonicLimit; // the table holds harmonics 1 .. limit - 1
    };

    const Case cases[] = {
        { 44100.0, 69, 50 },   // 440 Hz: harmonics 1 to 49
        { 44100.0, 0, 512 },   // every bin 1 to 511
        { 48000.0, 100, 9 },   // 2637 Hz: harmonics 1 to 8
        { 44100.0, 124, 2 },   // the fundamental alone
        { 44100.0, 125, 1 },   // above a quarter of the rate: silent
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + " at " + std::to_string (c.sampleRate));

        SynthOscillator osc;
        osc.setWaveIndex (SynthWaveform::sawtooth);
        osc.setFrequency (c.sampleRate, c.note, 0.0);

        EXPECT_EQ (osc.getHarmonicLimit(), c.harmonicLimit);
        EXPECT_FLOAT_EQ (osc.getPhaseIncrement(), (float) (440.0 * std::pow (2.0, (c.note - 69) / 12.0) / c.sampleRate));
        EXPECT_EQ (osc.getLastNote(), c.note);

        const auto bins = cycleSpectrum (osc.getWavetable());
        const auto reference = std::abs (sourceBin (SynthWaveform::sawtooth, 1)) / 1024.0;
        EXPECT_LT (std::abs (bins[0]), 1e-6 * 1024.0); // never any DC

        for (int k = 1; k <= 512; ++k)
        {
            // The inverse transform is scaled by 1 / N, so the table's bins equal the source bins.
            const auto expected = k < c.harmonicLimit ? sourceBin (SynthWaveform::sawtooth, k) : std::complex<double>();
            ASSERT_LT (std::abs (bins[(size_t) k] - expected), 2e-4 * reference * 1024.0) << "bin " << k;
        }
    }
}

TEST_F (SynthOscillatorTest, TableFollowsWaveformNoteAndRate)
{
    SynthOscillator osc;
    const auto harmonic = [&osc] (int k) { return std::abs (cycleSpectrum (osc.getWavetable())[(size_t) k]); };
    const auto highestHarmonic = [&osc]
    {
        const auto bins = cycleSpectrum (osc.getWavetable());
        for (int k = 512; k > 0; --k)
            if (std::abs (bins[(size_t) k]) > 3.0) // the square's even bins stay at 2 (its +1 midpoint)
                return k;
        return 0;
    };

    // Sine first: no table is built.
    osc.setWaveIndex (SynthWaveform::sine);
    osc.setFrequency (48000.0, 60, 0.0);
    EXPECT_EQ (highestHarmonic(), 0);

    // Switching to a table wave on the same note builds it at the next refresh.
    osc.setWaveIndex (SynthWaveform::sawtooth);
    osc.refreshTable (512);
    EXPECT_GT (harmonic (1), 100.0);
    EXPECT_GT (harmonic (2), 100.0);

    // Sawtooth to square on the same note: the square (no even harmonics) is built.
    osc.setWaveIndex (SynthWaveform::square);
    osc.setFrequency (48000.0, 60, 0.0);
    EXPECT_GT (harmonic (1), 100.0);
    EXPECT_LT (harmonic (2), 3.0);

    // 261.6 Hz at 48 kHz: harmonics below 91; the square's highest odd one is 89.
    EXPECT_EQ (osc.getHarmonicLimit(), 91);
    EXPECT_EQ (highestHarmonic(), 89);

    // A bend up on the same note keeps only the harmonics that fit below half the rate a semitone
    // above the bent pitch (43 harmonics: the highest odd one is 41); back at the note's pitch the
    // note's own table returns, and a bend down an octave takes the harmonics of the bent pitch
    // (183: the highest odd one is 181).
    osc.setFrequency (48000.0, 60, 1200.0);
    EXPECT_EQ (osc.getHarmonicLimit(), 45);
    EXPECT_EQ (osc.getTableHarmonics(), 43);
    EXPECT_EQ (highestHarmonic(), 41);
    osc.setFrequency (48000.0, 60, 0.0);
    EXPECT_EQ (highestHarmonic(), 89);
    osc.setFrequency (48000.0, 60, -1200.0);
    EXPECT_EQ (osc.getHarmonicLimit(), 183);
    EXPECT_EQ (osc.getTableHarmonics(), 183);
    EXPECT_EQ (highestHarmonic(), 181);

    // The same note at another rate is rebuilt for that rate.
    osc.setFrequency (96000.0, 84, 0.0);
    EXPECT_EQ (osc.getHarmonicLimit(), 45);
    EXPECT_EQ (highestHarmonic(), 43);
    osc.setFrequency (44100.0, 84, 0.0);
    EXPECT_EQ (osc.getHarmonicLimit(), 21);
    EXPECT_EQ (highestHarmonic(), 19);
}

TEST_F (SynthOscillatorTest, HeldPitchKeepsOnlyTheHarmonicsThatFit)
{
    struct Case
    {
        double sampleRate;
        int waveIndex;
    };

    const Case cases[] = { { 48000.0, SynthWaveform::sawtooth }, { 44100.0, SynthWaveform::square }, { 96000.0, SynthWaveform::triangle } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("wave " + std::to_string (c.waveIndex) + " at " + std::to_string (c.sampleRate));

        SynthOscillator osc;
        osc.setWaveIndex (c.waveIndex);
        osc.setFrequency (c.sampleRate, 60, 0.0);

        SynthOscillator fresh;
        fresh.setWaveIndex (c.waveIndex);
        fresh.setFrequency (c.sampleRate, 60, 0.0);
        const std::vector<float> ownTable (fresh.getWavetable(), fresh.getWavetable() + SynthOscillator::tableSize);

        // The table's bins: the source's below its harmonic count, nothing from there up.
        const auto expectTableHolds = [&] (int harmonics)
        {
            const auto bins = cycleSpectrum (osc.getWavetable());
            const auto tolerance = 1e-6 * std::abs (sourceBin (c.waveIndex, 1));

            for (int k = 1; k <= 512; ++k)
            {
                const auto expected = k < harmonics ? sourceBin (c.waveIndex, k) : std::complex<double>();
                ASSERT_LT (std::abs (bins[(size_t) k] - expected), tolerance) << "bin " << k;
            }
        };

        // Two octaves up in 10-cent steps: the table never holds a harmonic at or above the limit,
        // and is rebuilt about once a semitone, not at every harmonic that crosses.
        int rebuilds = 0;
        for (int cents = 10; cents <= 2400; cents += 10)
        {
            const auto before = osc.getTableHarmonics();
            osc.setFrequency (c.sampleRate, 60, cents);
            rebuilds += osc.getTableHarmonics() != before ? 1 : 0;
            ASSERT_LE (osc.getTableHarmonics(), osc.getHarmonicLimit()) << cents << " cents";

            if (cents % 600 == 0)
                expectTableHolds (osc.getTableHarmonics());
        }

        EXPECT_GE (rebuilds, 12);
        EXPECT_LE (rebuilds, 25);

        // Back down: harmonics return, and at the note's own pitch its own table, to the bit.
        for (int cents = 2390; cents >= 0; cents -= 10)
        {
            const auto before = osc.getTableHarmonics();
            osc.setFrequency (c.sampleRate, 60, cents);
            ASSERT_GE (osc.getTableHarmonics(), before) << cents << " cents";
            ASSERT_LE (osc.getTableHarmonics(), osc.getHarmonicLimit()) << cents << " cents";

            if (cents == 1200)
            {
                EXPECT_GT (osc.getTableHarmonics(), osc.getHarmonicLimit() * 0.85) << "harmonics did not come back";
            }
        }

        EXPECT_EQ (std::vector<float> (osc.getWavetable(), osc.getWavetable() + SynthOscillator::tableSize), ownTable);

        // Two octaves below the note: harmonics come in as the pitch falls, about once a semitone,
        // never more than fit and never fewer than fit a semitone higher.
        int additions = 0;
        for (int cents = -10; cents >= -2400; cents -= 10)
        {
            const auto before = osc.getTableHarmonics();
            osc.setFrequency (c.sampleRate, 60, cents);
            additions += osc.getTableHarmonics() != before ? 1 : 0;
            ASSERT_GE (osc.getTableHarmonics(), before) << cents << " cents";
            ASSERT_LE (osc.getTableHarmonics(), osc.getHarmonicLimit()) << cents << " cents";
            ASSERT_GE (osc.getTableHarmonics(), harmonicsThatFit (osc.getPhaseIncrement() * semitone)) << cents << " cents";

            if (cents % 600 == 0)
                expectTableHolds (osc.getTableHarmonics());
        }

        EXPECT_GE (additions, 12);
        EXPECT_LE (additions, 25);

        // At rest there, the table of a note struck at that pitch, to the bit.
        osc.refreshTable (SynthOscillator::settleSamples);
        osc.refreshTable (SynthOscillator::settleSamples);
        SynthOscillator low;
        low.setWaveIndex (c.waveIndex);
        low.setFrequency (c.sampleRate, 36, 0.0);
        EXPECT_EQ (osc.getTableHarmonics(), low.getHarmonicLimit());
        EXPECT_EQ (std::vector<float> (osc.getWavetable(), osc.getWavetable() + SynthOscillator::tableSize),
                   std::vector<float> (low.getWavetable(), low.getWavetable() + SynthOscillator::tableSize));
    }
}

TEST_F (SynthOscillatorTest, PitchHoveringAtABoundarySwitchesTablesOnlyWhenItRests)
{
    // Played as a voice plays it: a pitch per block of 512 samples. The pitch reaches the point above
    // which the harmonic count drops from 60 to 59 (or 90 to 89, 120 to 119) and then wobbles half a
    // cent either side of it at every block: beyond the table switches the first crossings force,
    // none may follow. Then it rests just below the point, and after settleSamples (not before)
    // takes the table a note struck there builds.
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto boundaryCents = [] (int harmonics) { return 1200.0 * std::log2 (rate / (2.0 * harmonics) / (440.0 * std::pow (2.0, -9.0 / 12.0))); };

    struct Case
    {
        const char* name;
        double startCents; // the note starts here (its table is built for it)
        double viaCents;   // then the pitch goes here, in 10-cent steps a block, then to the boundary
        int boundary;      // the count at the boundary pitch and just below it
        int maxSwitches;   // while hovering
    };

    const Case cases[] = {
        { "note struck just below the boundary", boundaryCents (90) - 0.5, boundaryCents (90) - 0.5, 90, 1 },
        { "rising onto it", 0.0, 0.0, 60, 2 },
        { "falling onto it", 0.0, 1200.0, 60, 2 },
        { "falling below the note onto it", 0.0, 0.0, 120, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SynthOscillator osc;
        osc.setWaveIndex (SynthWaveform::sawtooth);
        osc.setFrequency (rate, 60, c.startCents);

        // Plays one block at a pitch; true when the table changed.
        const auto play = [&osc] (double cents)
        {
            const std::vector<float> before (osc.getWavetable(), osc.getWavetable() + SynthOscillator::tableSize);
            osc.setFrequency (rate, 60, cents);
            osc.refreshTable (block);
            EXPECT_LE (osc.getTableHarmonics(), osc.getHarmonicLimit());

            for (int i = 0; i < block; ++i)
                osc.getNextSample();

            return ! std::equal (before.begin(), before.end(), osc.getWavetable());
        };

        const auto target = boundaryCents (c.boundary);
        auto cents = c.startCents;

        for (const auto goal : { c.viaCents, target })
        {
            while (std::abs (goal - cents) > 10.0)
                play (cents += goal > cents ? 10.0 : -10.0);
        }

        int switches = 0;
        for (int b = 0; b < 100; ++b)
            switches += play (target + (b % 2 == 0 ? -0.5 : 0.5)) ? 1 : 0;

        EXPECT_LE (switches, c.maxSwitches);

        // At rest just below the boundary: nothing for settleSamples, then the struck note's table.
        const auto rest = target - 0.5;
        for (int b = 0; b < SynthOscillator::settleSamples / block; ++b)
            EXPECT_FALSE (play (rest)) << "block " << b << " at rest";

        SynthOscillator struck;
        struck.setWaveIndex (SynthWaveform::sawtooth);
        struck.setFrequency (rate, 60, rest);
        ASSERT_EQ (struck.getHarmonicLimit(), c.boundary);

        play (rest);
        EXPECT_EQ (osc.getTableHarmonics(), c.boundary);
        EXPECT_TRUE (std::equal (osc.getWavetable(), osc.getWavetable() + SynthOscillator::tableSize, struck.getWavetable()));
    }
}

TEST_F (SynthOscillatorTest, RebuildOnAHeldNoteCrossfadesFromTheCycleHeard)
{
    SynthOscillator osc;
    osc.setWaveIndex (SynthWaveform::sawtooth);
    osc.setFrequency (48000.0, 60, 0.0);

    for (int i = 0; i < 1000; ++i)
        osc.getNextSample();

    const auto indexNow = [&osc]
    {
        const auto index = (int) (osc.getPhase() * (float) SynthOscillator::tableSize + 0.5f);
        return index >= SynthOscillator::tableSize ? 0 : index;
    };

    // heard: the cycle the output comes from before the rebuild (a blend, within a crossfade).
    std::vector<float> heard (osc.getWavetable(), osc.getWavetable() + SynthOscillator::tableSize);
    float biggestStep = 0.0f;

    // Two rebuilds for a rising pitch, then one with more harmonics as it falls back by 150 cents.
    const double centsOfRebuild[] = { 150.0, 300.0, 150.0 };

    for (int rebuild = 0; rebuild < 3; ++rebuild)
    {
        const auto harmonicsBefore = osc.getTableHarmonics();
        osc.setFrequency (48000.0, 60, centsOfRebuild[rebuild]);

        if (rebuild < 2)
            ASSERT_LT (osc.getTableHarmonics(), harmonicsBefore);
        else
            ASSERT_GT (osc.getTableHarmonics(), harmonicsBefore);

        ASSERT_EQ (osc.getCrossfadeSamplesLeft(), SynthOscillator::crossfadeSamples);

        const std::vector<float> next (osc.getWavetable(), osc.getWavetable() + SynthOscillator::tableSize);
        const auto length = rebuild == 0 ? 20 : SynthOscillator::crossfadeSamples + 10; // the first is cut short by the second

        for (int j = 0; j < length; ++j)
        {
            const auto i = (size_t) indexNow();
            const auto weight = std::min (1.0f, (float) (j + 1) / (float) SynthOscillator::crossfadeSamples);
            const auto value = osc.getNextSample();

            // Each sample moves a crossfade step further from the cycle heard towards the new one.
            ASSERT_NEAR (value, heard[i] + (next[i] - heard[i]) * weight, 1e-6f) << "rebuild " << rebuild << " sample " << j;
            biggestStep = std::max (biggestStep, std::abs (next[i] - heard[i]));

            if (j == length - 1)
            {
                for (size_t k = 0; k < heard.size(); ++k)
                    heard[k] += (next[k] - heard[k]) * weight;
            }
        }
    }

    EXPECT_EQ (osc.getCrossfadeSamplesLeft(), 0);
    EXPECT_GT (biggestStep, 0.005f); // an instant switch would have stepped by this much
}

TEST (SynthWaveformNames, ShapeThresholdsBelongToTheUpperWaveform)
{
    struct Case
    {
        float shape;
        const char* name;
        int index;
    };

    const Case cases[] = {
        { 0.0f, "Sine", -1 },      { 0.2499f, "Sine", -1 },    { 0.25f, "Triangle", 0 },
        { 0.4999f, "Triangle", 0 }, { 0.5f, "Square", 1 },      { 0.7499f, "Square", 1 },
        { 0.75f, "Sawtooth", 2 },  { 1.0f, "Sawtooth", 2 },
    };

    for (const auto& c : cases)
    {
        EXPECT_STREQ (SynthWaveform::nameForShape (c.shape), c.name) << c.shape;
        EXPECT_EQ (SynthWaveform::indexForName (SynthWaveform::nameForShape (c.shape)), c.index) << c.shape;
    }

    for (const char* other : { "", "sawtooth", "Noise", "Square " })
        EXPECT_EQ (SynthWaveform::indexForName (other), SynthWaveform::sine) << other;
}

// Each sample reads the table entry nearest to the phase (phase x 1024 rounded, 1024 read as 0),
// without interpolation; the phase runs on from one note to the next. Fresh notes only: the
// cycle in use is then the one the note built (the shared sine, or the voice's own table).
TEST_F (SynthOscillatorTest, ReadsTheNearestTableEntryToThePhase)
{
    struct Case
    {
        int waveIndex;
        double sampleRate;
        int firstNote, secondNote;
    };

    const Case cases[] = {
        { SynthWaveform::sine, 48000.0, 69, 76 },
        { SynthWaveform::sine, 44100.0, 31, 100 },
        { SynthWaveform::sawtooth, 48000.0, 45, 52 },
        { SynthWaveform::square, 96000.0, 60, 40 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("wave " + std::to_string (c.waveIndex) + " at " + std::to_string (c.sampleRate));

        SynthOscillator osc;
        osc.setWaveIndex (c.waveIndex);
        float phase = 0.0f;

        for (int note : { c.firstNote, c.secondNote })
        {
            SCOPED_TRACE ("note " + std::to_string (note));
            osc.setFrequency (c.sampleRate, note, 0.0);
            const auto increment = (float) (440.0 * std::pow (2.0, (note - 69) / 12.0) / c.sampleRate);
            const float* table = osc.getWavetable();

            for (int s = 0; s < 3000; ++s)
            {
                auto index = (int) (phase * 1024.0f + 0.5f);
                if (index == 1024)
                    index = 0;
                phase += increment;
                while (phase > 1.0f)
                    phase -= 1.0f;

                const auto expected = c.waveIndex == SynthWaveform::sine
                                          ? (float) std::sin (juce::MathConstants<double>::twoPi * index / 1024.0)
                                          : table[index];
                ASSERT_NEAR (osc.getNextSample(), expected, 1.0e-6f) << "sample " << s << ", entry " << index;
            }
        }
    }
}
