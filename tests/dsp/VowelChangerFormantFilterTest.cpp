/*
 * Tests VowelChangerFormantFilter, which turns one character value from 0 to 1 into three vowel
 * weights, mixes formant frequencies from them, and adds a soft-clipped band-pass bank to the dry
 * signal. The main check runs the filter beside ReferenceVowel, a double-precision model, giving
 * both the same characters and block boundaries. Others look at single properties: the weight
 * table, the gain laws, the clip ceiling, per-channel state, spectral peaks, recovery from NaN and
 * allocation. In each test prepare comes first, then setCharacter, then processing in place.
 */
#include "dsp/VowelChangerFormantFilter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using Vowel = VowelChangerFormantFilter<float>;

constexpr double pi = 3.14159265358979323846;

/** Plain double-precision model of the filter: weights, weighted-mean formants, band-pass bank,
    cubic soft clip and the two amount gains. */
struct ReferenceVowel
{
    // A transposed direct form II section. The coefficients can be replaced while s1 and s2 keep
    // their contents, so a character change does not restart the filter.
    struct Biquad
    {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

        double process (double x)
        {
            const auto y = b0 * x + s1;
            // The order matters: s1 needs the old s2, so s2 is updated last.
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    double rate;
    // Percentages for vowels A, B and C, in that order.
    std::array<double, 3> weights { 0, 0, 0 };
    std::array<double, 3> formants { 660, 1700, 2400 };
    // Indexed by formant, then by channel parity: even channels use entry 0 and odd channels entry
    // 1.
    Biquad bands[3][2];

    explicit ReferenceVowel (double r) : rate (r) {}

    // Fades in C up to 0.33, crossfades C to B up to 0.67, then B to A. For 0.5, t is 0.17 / 0.34
    // = 0.5, giving B and C 50 each. The weights add up to 100 from 0.33 on and to less below it.
    void setCharacter (double l)
    {
        weights = { 0, 0, 0 };

        if (l < 0.33)
            weights[2] = l / 0.33 * 100;
        else if (l < 0.67)
        {
            const auto t = (l - 0.33) / 0.34;
            weights[2] = (1 - t) * 100;
            weights[1] = t * 100;
        }
        else
        {
            const auto t = (l - 0.67) / 0.33;
            weights[1] = (1 - t) * 100;
            weights[0] = t * 100;
        }
    }

    void design()
    {
        // One row per vowel in weight order, holding its three formants in Hz.
        static const double sets[3][3] = { { 660, 1700, 2400 }, { 270, 2300, 3000 }, { 300, 870, 2250 } };
        // The total weight as a fraction. Below 0.01 the mean would divide by almost nothing, so
        // the first row is used instead.
        const auto e = (weights[0] + weights[1] + weights[2]) / 100;

        for (int k = 0; k < 3; ++k)
        {
            // Dividing by e makes this a true mean: at character 0.2 only C has weight, 60.6, and
            // the first formant is still 300 Hz, not 182. At 0.5 it is (270 + 300) / 2 = 285 Hz.
            formants[(size_t) k] = e < 0.01 ? sets[0][k]
                                            : (weights[0] * sets[0][k] + weights[1] * sets[1][k] + weights[2] * sets[2][k]) / 100 / e;

            // Bilinear band-pass, unity gain at the centre.
            const auto kk = std::tan (pi * formants[(size_t) k] / rate);
            const auto q = 5.0;
            const auto norm = 1 / (1 + kk / q + kk * kk);

            // Both parities get the same coefficients, while their stored state is left alone.
            for (auto& f : bands[k])
            {
                f.b0 = kk / q * norm;
                f.b1 = 0;
                f.b2 = -f.b0;
                f.a1 = 2 * (kk * kk - 1) * norm;
                f.a2 = (1 - kk / q + kk * kk) * norm;
            }
        }
    }

    void process (std::vector<std::vector<float>>& channels, int start, int length)
    {
        // Redesigning once per call means a new character takes effect at a block boundary, so the
        // model must be given the same blocks as the filter.
        design();
        // The largest weight sets the strength, so it dips to 0.5 midway between two vowels.
        const auto amount = std::max ({ weights[0], weights[1], weights[2] }) / 100;
        // At full amount the bands are raised by 30 dB and the sum lowered by 15 dB; at zero both
        // gains are 1.
        const auto wet = std::pow (10.0, 1.5 * amount);
        const auto out = std::pow (10.0, -0.75 * amount);
        // Band levels of 0, -15 and -9 dB, which leave the first formant strongest.
        const double gains[3] = { 1.0, std::pow (10.0, -15.0 / 20), std::pow (10.0, -9.0 / 20) };

        for (size_t c = 0; c < channels.size(); ++c)
        {
            for (int i = start; i < start + length; ++i)
            {
                const double x = channels[c][(size_t) i];
                double y = 0;

                // The bands run in parallel, each fed the dry sample. With more than two channels,
                // those of equal parity would share state here.
                for (int k = 0; k < 3; ++k)
                    y += bands[k][c % 2].process (x) * gains[k];

                // Limiting first keeps the cubic on its rising part: 0.5 becomes 0.6875 and 1
                // becomes 1, where the slope reaches zero. Small signals gain a factor of 1.5. The
                // second clamp catches rounding past 1.
                auto s = std::clamp (y, -1.0, 1.0);
                s = std::clamp (1.5 * s - 0.5 * s * s * s, -1.0, 1.0);
                channels[c][(size_t) i] = (float) (out * (x + wet * s));
            }
        }
    }
};

// A fixed seed gives the same samples on each run; the values spread evenly between -amplitude and
// amplitude.
std::vector<float> whiteNoise (int length, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v ((size_t) length);

    for (auto& s : v)
        s = dist (rng);

    return v;
}

void processBlock (Vowel& filter, std::vector<std::vector<float>>& channels, int start, int length)
{
    std::vector<float*> pointers;

    for (auto& c : channels)
        pointers.push_back (c.data() + start);

    // The buffer refers to the vectors' own memory from start onwards, so the results appear in
    // channels and no copy back is needed.
    juce::AudioBuffer<float> buffer (pointers.data(), (int) pointers.size(), length);
    filter.process (buffer);
}

/** Amplitude of a steady sine of the given frequency in a signal, by correlation. */
double sineAmplitude (const float* x, int length, double frequency, double rate)
{
    double re = 0, im = 0;

    for (int i = 0; i < length; ++i)
    {
        const auto phase = 2 * pi * frequency * i / rate;
        re += x[i] * std::cos (phase);
        im += x[i] * std::sin (phase);
    }

    return 2 * std::sqrt (re * re + im * im) / length;
}
} // namespace

TEST (VowelChangerFormantFilter, CharacterMapsToWeightsAndFormantSets)
{
    struct Case
    {
        float character;
        std::array<float, 3> weights; // A, B, C [percent]
        std::array<float, 3> formants; // [Hz]
    };

    // 0.003 gives C = 0.91 % (weight sum below 1 %, so the fallback set); 0.0034 gives 1.03 %.
    const Case cases[] = {
        { 0.0f, { 0, 0, 0 }, { 660, 1700, 2400 } },
        { 0.003f, { 0, 0, 0.909091f }, { 660, 1700, 2400 } },
        { 0.0034f, { 0, 0, 1.030303f }, { 300, 870, 2250 } },
        { 0.2f, { 0, 0, 60.60606f }, { 300, 870, 2250 } },
        { 0.33f, { 0, 0, 100 }, { 300, 870, 2250 } },
        { 0.5f, { 0, 50, 50 }, { 285, 1585, 2625 } },
        { 0.67f, { 0, 100, 0 }, { 270, 2300, 3000 } },
        { 0.835f, { 50, 50, 0 }, { 465, 2000, 2700 } },
        { 1.0f, { 100, 0, 0 }, { 660, 1700, 2400 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.character);
        Vowel filter;
        filter.prepare (48000.0f);
        filter.setCharacter (c.character);
        // No audio is processed here, so the formants are brought up to date by calling this
        // directly before they are read.
        filter._updateEQCurves();

        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR (filter.getVowelWeight (k), c.weights[(size_t) k], 1e-3f);
            EXPECT_NEAR (filter.getFormantFrequency (k), c.formants[(size_t) k], 0.05f);
        }
    }
}

TEST (VowelChangerFormantFilter, AmountGainsAtFullAndHalf)
{
    // The laws are 10^(1.5 * amount) and 10^(-0.75 * amount). At half amount that gives 10^0.75 =
    // 5.623 and 10^-0.375 = 0.42170.
    EXPECT_NEAR (Vowel::wetGainForAmount (1.0f), 31.623f, 1e-3f);
    EXPECT_NEAR (Vowel::outputGainForAmount (1.0f), 0.17783f, 1e-5f);
    EXPECT_NEAR (Vowel::wetGainForAmount (0.5f), 5.623f, 1e-3f);
    EXPECT_NEAR (Vowel::outputGainForAmount (0.5f), 0.42170f, 1e-5f);
    EXPECT_FLOAT_EQ (Vowel::wetGainForAmount (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (Vowel::outputGainForAmount (0.0f), 1.0f);

    // The amount is the largest weight: full at 0.33, 0.67 and 1, half in the middle.
    for (auto [character, amount] : { std::pair { 0.33f, 1.0f }, { 0.67f, 1.0f }, { 1.0f, 1.0f }, { 0.5f, 0.5f } })
    {
        Vowel filter;
        filter.prepare (48000.0f);
        filter.setCharacter (character);
        const auto largest = std::max ({ filter.getVowelWeight (0), filter.getVowelWeight (1), filter.getVowelWeight (2) });
        EXPECT_NEAR (largest / 100.0f, amount, 1e-5f) << character;
    }
}

TEST (VowelChangerFormantFilter, MatchesReferenceAcrossBlocksChannelsAndCharacterChanges)
{
    constexpr double rate = 48000.0;
    constexpr int length = 6000;
    const float characters[] = { 0.0f, 0.0034f, 0.2f, 0.5f, 0.8f, 1.0f, 0.33f };
    // Five sizes against seven characters means a character meets a different block size when it
    // comes round again. The 6000 samples make 16 blocks, the last cut to 450.
    const int blockSizes[] = { 512, 1, 37, 300, 1000 };

    Vowel filter;
    filter.prepare ((float) rate);
    ReferenceVowel reference (rate);

    // Loud enough that the band sum reaches the clip in places.
    std::vector<std::vector<float>> actual { whiteNoise (length, 0.9f, 1), whiteNoise (length, 0.05f, 2) };
    auto expected = actual;

    int start = 0, block = 0;

    while (start < length)
    {
        const auto n = std::min (blockSizes[block % 5], length - start);
        const auto character = characters[block % 7];
        // Filter and model must both receive the character before processing the same range,
        // because neither resets its state between blocks.
        filter.setCharacter (character);
        reference.setCharacter (character);
        processBlock (filter, actual, start, n);
        reference.process (expected, start, n);
        start += n;
        ++block;
    }

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < (size_t) length; ++i)
            ASSERT_NEAR (actual[c][i], expected[c][i], 2e-3f) << "channel " << c << " sample " << i;
}

TEST (VowelChangerFormantFilter, LoudBandSumShapesToExactlyOne)
{
    // At character 0 the shaped band sum is added at unity gain, so out - x is the shaped sum.
    constexpr int length = 4800;
    Vowel filter;
    filter.prepare (48000.0f);
    // The weights are all zero, so the formants fall back to the first set and a 660 Hz tone meets
    // a band centred on it. At amplitude 4 the band sum goes well past the clip.
    filter.setCharacter (0.0f);

    std::vector<std::vector<float>> channels (1, std::vector<float> ((size_t) length));

    for (int i = 0; i < length; ++i)
        channels[0][(size_t) i] = 4.0f * (float) std::sin (2 * pi * 660 * i / 48000.0);

    // Kept because processing overwrites the buffer and the dry signal has to be subtracted
    // afterwards.
    const auto input = channels[0];
    processBlock (filter, channels, 0, length);

    // Both starting values lie outside the shaped range of -1 to 1, so the first sample examined
    // replaces them.
    float largest = -2, smallest = 2;

    // Skips 50 ms, or 33 cycles, while the resonant band builds up.
    for (size_t i = 2400; i < (size_t) length; ++i)
    {
        const auto added = channels[0][i] - input[i];
        largest = std::max (largest, added);
        smallest = std::min (smallest, added);
    }

    // The output reaches about 5, where float rounding is some 2.4e-7, so 1e-6 is tight but
    // achievable.
    EXPECT_NEAR (largest, 1.0f, 1e-6f);
    EXPECT_NEAR (smallest, -1.0f, 1e-6f);
}

TEST (VowelChangerFormantFilter, ChannelParitiesKeepSeparateState)
{
    Vowel filter;
    filter.prepare (48000.0f);
    filter.setCharacter (0.5f);

    // A mono block uses only the even-channel filters ...
    std::vector<std::vector<float>> mono { whiteNoise (512, 0.5f, 3) };
    // Leaves the even-channel filters ringing; had the odd ones run as well, their tails would
    // show up in the next block.
    processBlock (filter, mono, 0, 512);

    // ... so silence on channel 1 afterwards stays silence, whatever channel 0 carries.
    std::vector<std::vector<float>> stereo { whiteNoise (512, 0.5f, 4), std::vector<float> (512, 0.0f) };
    processBlock (filter, stereo, 0, 512);

    // Exact zero is required: a filter with empty state and silent input produces nothing, not
    // merely something small.
    for (auto s : stereo[1])
        ASSERT_EQ (s, 0.0f);
}

TEST (VowelChangerFormantFilter, CharacterMovesSpectralPeaksToTheChosenVowel)
{
    constexpr double rate = 48000.0;
    // The first 50 ms let the filters settle and the next 100 ms are measured.
    constexpr int settle = 2400, measure = 4800;

    struct Case
    {
        float character;
        std::array<double, 3> formants;
    };

    const Case cases[] = {
        { 0.33f, { 300, 870, 2250 } },
        { 0.5f, { 285, 1585, 2625 } },
        { 0.67f, { 270, 2300, 3000 } },
        { 1.0f, { 660, 1700, 2400 } },
    };

    // Response on a 1/24-octave grid, measured with small steady sines (the band sum stays linear).
    std::vector<double> grid;

    // Multiplying by a fixed ratio spaces the points evenly in pitch, giving 118 of them from 150
    // Hz to about 4400 Hz.
    for (double f = 150; f < 4500; f *= std::pow (2.0, 1.0 / 24))
        grid.push_back (f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.character);
        std::vector<double> response;

        for (auto f : grid)
        {
            // A new filter for each tone keeps ringing from the previous frequency out of the
            // measurement.
            Vowel filter;
            filter.prepare ((float) rate);
            filter.setCharacter (c.character);
            std::vector<std::vector<float>> channels (1, std::vector<float> ((size_t) (settle + measure)));

            for (size_t i = 0; i < channels[0].size(); ++i)
                channels[0][i] = 0.001f * (float) std::sin (2 * pi * f * (double) i / rate);

            processBlock (filter, channels, 0, settle + measure);
            // Dividing by the input amplitude turns the result into a gain. It includes the dry
            // path and the output gain, but neither varies with frequency, so they do not favour
            // one grid point.
            response.push_back (sineAmplitude (channels[0].data() + settle, measure, f, rate) / 0.001);
        }

        // Each chosen formant has a local maximum of the response within 1/12 octave of it.
        for (auto formant : c.formants)
        {
            bool found = false;

            // The end points are skipped because a peak needs a neighbour on each side. A twelfth
            // of an octave is two grid steps: for 300 Hz, roughly 283 to 318 Hz.
            for (size_t i = 1; i + 1 < grid.size(); ++i)
                if (response[i] >= response[i - 1] && response[i] >= response[i + 1]
                    && std::abs (std::log2 (grid[i] / formant)) <= 1.0 / 12)
                    found = true;

            EXPECT_TRUE (found) << "no peak near " << formant << " Hz";
        }

        // The strongest peak is the first formant (the band with 0 dB gain).
        const auto strongest = std::max_element (response.begin(), response.end()) - response.begin();
        EXPECT_LE (std::abs (std::log2 (grid[(size_t) strongest] / c.formants[0])), 1.0 / 12);
    }
}

TEST (VowelChangerFormantFilter, FiniteOutputFrom8To192kHzAndAfterNonFiniteInput)
{
    // Even at 8 kHz the highest formant, 3000 Hz, stays below the 4000 Hz Nyquist limit.
    const double rates[] = { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };

    for (auto rate : rates)
    {
        SCOPED_TRACE (rate);
        Vowel filter;
        filter.prepare ((float) rate);

        for (int block = 0; block < 40; ++block)
        {
            // Sweeps the character from 0 to exactly 1 over the 40 blocks, passing through each
            // weight range at each sample rate.
            const auto character = (float) block / 39.0f;
            filter.setCharacter (character);
            std::vector<std::vector<float>> channels { whiteNoise (256, 1.0f, (unsigned) block), whiteNoise (256, 1.0f, 99u + (unsigned) block) };

            // One NaN is injected halfway. In a recursive filter it would stay in the state for
            // good unless cleared, so the later blocks test the recovery.
            if (block == 20)
                channels[0][100] = std::numeric_limits<float>::quiet_NaN();

            const auto input = channels;
            processBlock (filter, channels, 0, 256);

            // The block holding the NaN is not judged; finite output is required again from the
            // very next one.
            if (block == 20)
                continue;

            const auto amount = std::max ({ filter.getVowelWeight (0), filter.getVowelWeight (1), filter.getVowelWeight (2) }) / 100.0f;
            // The input and the shaped sum each stay within 1, so the output cannot exceed out *
            // (1 + wet): 2 at amount 0 and about 5.80 at amount 1. The small extra term allows for
            // rounding.
            const auto bound = Vowel::outputGainForAmount (amount) * (1.0f + Vowel::wetGainForAmount (amount)) + 1e-4f;

            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < 256; ++i)
                {
                    ASSERT_TRUE (std::isfinite (channels[c][i])) << "block " << block;
                    ASSERT_LE (std::abs (channels[c][i]), bound);
                }
        }
    }
}

TEST (VowelChangerFormantFilter, NoAllocationPerBlock)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    Vowel filter;
    filter.prepare (48000.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    // One block runs before the counter exists, so first-use work is not counted.
    filter.process (buffer);

    AllocationCounter counter;

    for (int block = 0; block < 200; ++block)
    {
        // Steps through 0, 0.1 and so on up to 1, so the curves change with each block and the
        // zero-weight fallback is included.
        filter.setCharacter ((float) (block % 11) / 10.0f);

        // The input is written afresh because the previous block was processed in place. Adding
        // block * 512 keeps the sine continuous across blocks.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.3f * (float) std::sin (0.05 * (i + block * 512)));

        filter.process (buffer);
    }

    EXPECT_EQ (counter.count(), 0u);
}
