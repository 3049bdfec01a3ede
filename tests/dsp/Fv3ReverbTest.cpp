// Signal checks on the four reverb classes: onset after the pre-delay, decay time from the
// Schroeder integral, echo density, stereo decorrelation, stability over every setting,
// exact muting, chunking independence and allocation-free processing.

#include "dsp/fv3/earlyref_f.h"
#include "dsp/fv3/progenitor2_f.h"
#include "dsp/fv3/strev_f.h"
#include "dsp/fv3/zrev2_f.h"

#include "support/AllocationCounter.h"
#include "support/ImpulseResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace
{

#if defined(ZORVEL_SANITIZED)
// The stability test compares second 4 with the last second, so either length has to stay well
// above 5: here that means seconds 4 and 9, in the longer run 4 and 59.
constexpr double stressSeconds = 10.0;
#else
constexpr double stressSeconds = 60.0;
#endif

struct Stereo
{
    std::vector<float> left, right;
};

// The seed fixes the sequence, so two calls with the same arguments return equal vectors and runs
// can be compared value for value. Left and right get different seeds, which keeps the two inputs
// uncorrelated.
std::vector<float> noise (int n, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// Does not clear the reverb first, so a second call continues from the tail of the first; the mute
// test relies on that. The length comes from inL alone, hence inR must be at least as long, and
// chunk must be positive or the offset would not advance.
template <typename Reverb>
Stereo render (Reverb& reverb, const std::vector<float>& inL, const std::vector<float>& inR, int chunk = 1024)
{
    Stereo out { std::vector<float> (inL.size()), std::vector<float> (inL.size()) };
    for (size_t o = 0; o < inL.size(); o += (size_t) chunk)
    {
        const long k = (long) std::min ((size_t) chunk, inL.size() - o);
        reverb.processreplace (inL.data() + o, inR.data() + o, out.left.data() + o, out.right.data() + o, k);
    }
    return out;
}

// The impulse sits at index 0, so an index in the output is directly a delay in samples. The
// reverb should be newly built or muted, and length at least 1. With bothChannels false the right
// input stays silent, which singles out the taps that read the left input.
template <typename Reverb>
Stereo impulseResponse (Reverb& reverb, int length, bool bothChannels = true)
{
    std::vector<float> inL ((size_t) length, 0.0f), inR ((size_t) length, 0.0f);
    inL[0] = 1.0f;
    if (bothChannels)
        inR[0] = 1.0f;
    return render (reverb, inL, inR);
}

// Per-class settings: a neutral set for decay measurements (no band-dependent decay beyond the
// default damping), and a list of extreme corners for the stability run.
template <typename Reverb> struct Settings;

template <> struct Settings<fv3::earlyref_f>
{
    // There is no tail to wait for, so the width test correlates this class from sample 0 on, and
    // LateReverbs leaves it out of the decay tests.
    static constexpr bool hasDecay = false;
    static void neutral (fv3::earlyref_f&) {}
    static std::vector<std::function<void (fv3::earlyref_f&)>> corners()
    {
        // The stability test gives each corner a new instance, but the allocation test applies
        // them in turn to one instance, where settings a corner does not mention stay as they
        // were.
        return { [] (fv3::earlyref_f& r) { r.setRSFactor (2.0f); r.setPreDelay (1000.0f); r.setwidth (0.0f); r.setdryr (4.0f); r.setwetr (4.0f); },
                 [] (fv3::earlyref_f& r) { r.setRSFactor (0.01f); r.setPreDelay (0.0f); r.setwidth (1.0f); } };
    }
    static void perChunk (fv3::earlyref_f& r, float v) { r.setwidth (v); }
};

template <> struct Settings<fv3::progenitor2_f>
{
    static constexpr bool hasDecay = true;
    static void neutral (fv3::progenitor2_f&) {}
    static std::vector<std::function<void (fv3::progenitor2_f&)>> corners()
    {
        return {
            [] (fv3::progenitor2_f& r)
            {
                // The damping frequency is a fraction of the current rate, so setSampleRate has to
                // come before the corner: at 8 kHz the value is 3920 Hz, just under Nyquist.
                r.setRSFactor (2.0f); r.setrt60 (30.0f); r.setidiffusion1 (0.95f); r.setodiffusion1 (0.95f);
                r.setapfeedback (0.95f); r.setdamp (0.49f * r.getSampleRate()); r.setmodulationnoise1 (0.05f);
                r.setmodulationnoise2 (0.05f); r.setspin (10.0f); r.setbassap (10.0f, 8.0f); r.setcrossfeed (1.0f);
                r.setwetr (4.0f); r.setdryr (4.0f);
            },
            [] (fv3::progenitor2_f& r)
            {
                // A loop of delay T needs a gain of 10^(-3T / 30) for a 30 s decay, about 0.9998
                // for 1 ms. The tiny size factor shortens the loops and so brings that gain close
                // to 1.
                r.setRSFactor (0.01f); r.setrt60 (30.0f); r.setidiffusion1 (0.0f); r.setodiffusion1 (0.0f);
                r.setapfeedback (0.0f); r.setdamp (10.0f); r.setmodulationnoise1 (0.05f); r.setmodulationnoise2 (0.0f);
                r.setspin (0.0f); r.setbassap (0.45f * r.getSampleRate(), 0.05f); r.setPreDelay (1000.0f);
            },
            [] (fv3::progenitor2_f& r)
            {
                // The room preset's change path.
                r.setRSFactor (0.6f); r.setidiffusion1 (0.57f); r.setodiffusion1 (0.57f); r.setrt60 (10.0f);
                r.setmodulationnoise1 (0.024303f); r.setmodulationnoise2 (0.039322f); r.setbassap (200.0f, 0.7f);
                r.setspin (0.2f); r.setcrossfeed (0.5f);
            } };
    }
    static void perChunk (fv3::progenitor2_f& r, float v) { r.setspin (5.0f * v); r.setcrossfeed (v); }
};

template <> struct Settings<fv3::zrev2_f>
{
    static constexpr bool hasDecay = true;
    // A factor of 1 gives the low and high bands the same decay as the middle, so the one figure
    // passed to setrt60 holds across them.
    static void neutral (fv3::zrev2_f& r) { r.setrt60_factor_low (1.0f); r.setrt60_factor_high (1.0f); }
    static std::vector<std::function<void (fv3::zrev2_f&)>> corners()
    {
        return {
            [] (fv3::zrev2_f& r)
            {
                r.setRSFactor (2.0f); r.setrt60 (30.0f); r.setidiffusion1 (0.95f); r.setapfeedback (0.95f);
                r.setxover_low (0.45f * r.getSampleRate()); r.setloopdamp (10.0f); r.setrt60_factor_low (4.0f);
                r.setrt60_factor_high (4.0f); r.setspin (10.0f); r.setwander (10.0f); r.setspinfactor (1.0f);
                r.setlfofactor (1.0f); r.setwidth (0.0f); r.setwetr (4.0f); r.setdryr (4.0f);
            },
            [] (fv3::zrev2_f& r)
            {
                r.setRSFactor (0.01f); r.setrt60 (30.0f); r.setidiffusion1 (0.0f); r.setapfeedback (0.0f);
                // The crossovers lie at 10 Hz and, for an 8 kHz rate, 3600 Hz, while the two band
                // factors differ 40 times, so the loop has to hold very unequal decays at once.
                r.setxover_low (10.0f); r.setxover_high (0.45f * r.getSampleRate()); r.setrt60_factor_low (0.1f);
                r.setrt60_factor_high (4.0f); r.setwander (10.0f); r.setspinfactor (1.0f); r.setlfofactor (1.0f);
                r.setPreDelay (1000.0f);
            },
            [] (fv3::zrev2_f& r)
            {
                // The hall preset's change path at its longest decay.
                r.setRSFactor (0.563f); r.setwidth (0.5f); r.setPreDelay (20.0f); r.setrt60 (20.0f);
                r.setidiffusion1 (0.75f); r.setapfeedback (0.75f); r.setxover_low (200.0f); r.setrt60_factor_low (1.0f);
                r.setloopdamp (6000.0f); r.setrt60_factor_high (0.6f); r.setspin (0.3f); r.setwander (0.15f);
                r.setspinfactor (0.05f); r.setlfofactor (0.05f);
            } };
    }
    static void perChunk (fv3::zrev2_f& r, float v) { r.setspin (5.0f * v); r.setspinfactor (v); r.setlfofactor (v); }
};

template <> struct Settings<fv3::strev_f>
{
    static constexpr bool hasDecay = true;
    static void neutral (fv3::strev_f&) {}
    static std::vector<std::function<void (fv3::strev_f&)>> corners()
    {
        return {
            [] (fv3::strev_f& r)
            {
                r.setRSFactor (2.0f); r.setrt60 (30.0f); r.setidiffusion1 (0.95f); r.setidiffusion2 (0.95f);
                r.setdiffusion1 (0.95f); r.setdiffusion2 (0.95f); r.setinputdamp (0.49f * r.getSampleRate());
                r.setdamp (0.49f * r.getSampleRate()); r.setdccutfreq (0.1f); r.setspin (10.0f); r.setspindiff (5.0f);
                r.setspinlimit (20.0f); r.setmodulationnoise1 (0.05f); r.setmodulationnoise2 (0.05f); r.setwander (1.0f);
                r.setwetr (4.0f); r.setdryr (4.0f);
            },
            [] (fv3::strev_f& r)
            {
                r.setRSFactor (0.01f); r.setrt60 (30.0f); r.setidiffusion1 (0.0f); r.setidiffusion2 (0.0f);
                r.setdiffusion1 (0.0f); r.setdiffusion2 (0.0f); r.setinputdamp (10.0f); r.setdamp (10.0f);
                r.setdccutfreq (1000.0f); r.setspin (0.0f); r.setspinlimit (0.0f); r.setwander (1.0f);
                r.setmodulationnoise1 (0.05f); r.setPreDelay (1000.0f); r.setwidth (0.0f);
            },
            [] (fv3::strev_f& r)
            {
                // The plate preset's change path at its longest decay.
                r.setdccutfreq (5.0f); r.setspindiff (0.1f); r.setspinlimit (2.5f); r.setwander (0.0f);
                r.setRSFactor (0.52f); r.setidiffusion1 (0.085f); r.setidiffusion2 (0.085f); r.setdiffusion1 (0.085f);
                r.setdiffusion2 (0.085f); r.setrt60 (12.0f); r.setspin (0.5f); r.setmodulationnoise1 (0.022909f);
                r.setmodulationnoise2 (0.037067f);
            } };
    }
    static void perChunk (fv3::strev_f& r, float v) { r.setspin (5.0f * v); r.setmodulationnoise1 (0.05f * v); r.setmodulationnoise2 (0.03f * v); }
};

// Empty fixture: each test body builds its own reverbs from TypeParam, so no state passes between
// tests. A new class joins by entering the type list and getting a Settings specialisation.
template <typename Reverb>
class Fv3AllReverbs : public ::testing::Test
{
};

template <typename Reverb>
class Fv3LateReverbs : public ::testing::Test
{
};

using AllReverbs = ::testing::Types<fv3::earlyref_f, fv3::progenitor2_f, fv3::zrev2_f, fv3::strev_f>;
using LateReverbs = ::testing::Types<fv3::progenitor2_f, fv3::zrev2_f, fv3::strev_f>;
TYPED_TEST_SUITE (Fv3AllReverbs, AllReverbs);
TYPED_TEST_SUITE (Fv3LateReverbs, LateReverbs);

const double sampleRates[] = { 44100.0, 48000.0 };

} // namespace

TYPED_TEST (Fv3AllReverbs, ResponseStartsRightAfterThePreDelay)
{
    for (double fs : sampleRates)
        for (float preDelayMs : { 0.0f, 10.0f, 37.5f, 250.0f })
        {
            TypeParam reverb;
            reverb.setSampleRate ((float) fs);
            reverb.setPreDelay (preDelayMs);
            // 0.4 s covers the latest onset allowed below: 250 ms of pre-delay plus 50 ms.
            const auto ir = impulseResponse (reverb, (int) (fs * 0.4));
            // Rounded to the nearest sample, not truncated: 37.5 ms at 44100 Hz is 1653.75
            // samples, so 1654 exact zeros must come first.
            const int preDelaySamples = (int) std::lround (preDelayMs * 0.001 * fs);
            const int onsetL = ImpulseResponse::firstAbove (ir.left, 1.0e-6f);
            const int onsetR = ImpulseResponse::firstAbove (ir.right, 1.0e-6f);
            SCOPED_TRACE (testing::Message() << "fs " << fs << " pre-delay " << preDelayMs << " ms");
            ASSERT_GE (onsetL, 0);
            ASSERT_GE (onsetR, 0);
            // Uses the earlier of the two channels, so one side may start later. The upper bound
            // leaves 50 ms, 2205 samples at 44100 Hz, for the first echo to arrive.
            EXPECT_GE (std::min (onsetL, onsetR), preDelaySamples);
            EXPECT_LT (std::min (onsetL, onsetR), preDelaySamples + (int) (0.05 * fs));
            for (int i = 0; i < preDelaySamples; ++i)
            {
                ASSERT_EQ (ir.left[(size_t) i], 0.0f) << i;
                ASSERT_EQ (ir.right[(size_t) i], 0.0f) << i;
            }
        }
}

TYPED_TEST (Fv3AllReverbs, MuteSilencesEverythingAndRestartsFromAFreshState)
{
    TypeParam fresh, used;
    const auto inL = noise (48000, 1), inR = noise (48000, 2);
    render (used, inL, inR, 512);
    used.mute();

    const std::vector<float> silence (24000, 0.0f);
    const auto quiet = render (used, silence, silence, 512);
    // The comparison is with exact zero, as even a tiny residue circulating in a loop must not
    // survive the mute.
    for (size_t i = 0; i < silence.size(); ++i)
    {
        ASSERT_EQ (quiet.left[i], 0.0f) << i;
        ASSERT_EQ (quiet.right[i], 0.0f) << i;
    }

    // Muted again so that both units start from the same point: the silent run has moved this one
    // on by 24000 samples, and modulation that advances without input would shift the comparison.
    used.mute();
    const auto a = render (used, inL, inR, 512);
    const auto b = render (fresh, inL, inR, 512);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TYPED_TEST (Fv3AllReverbs, OutputDoesNotDependOnChunkingAndInputsStayUntouched)
{
    const auto inL = noise (60000, 3), inR = noise (60000, 4);
    const auto keepL = inL, keepR = inR;

    TypeParam whole, pieces;
    const auto a = render (whole, inL, inR, 1024);

    Stereo b { std::vector<float> (inL.size()), std::vector<float> (inL.size()) };
    // One round of the nine sizes is 2946 samples, so about 20 rounds cover the signal. The empty
    // chunk must change nothing, and the odd sizes move the chunk borders about. The divisor used
    // to pick a size has to match the number of entries.
    const int sizes[] = { 1, 7, 1024, 333, 64, 0, 1000, 2, 515 };
    size_t o = 0;
    for (int k = 0; o < inL.size(); ++k)
    {
        const long n = (long) std::min ((size_t) sizes[k % 9], inL.size() - o);
        pieces.processreplace (inL.data() + o, inR.data() + o, b.left.data() + o, b.right.data() + o, n);
        o += (size_t) n;
    }
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    EXPECT_EQ (inL, keepL);
    EXPECT_EQ (inR, keepR);
}

TYPED_TEST (Fv3AllReverbs, ReapplyingUnchangedSettingsBetweenChunksChangesNothing)
{
    const auto inL = noise (30000, 5), inR = noise (30000, 6);
    TypeParam plain, touched;
    const auto a = render (plain, inL, inR, 1024);

    Stereo b { std::vector<float> (inL.size()), std::vector<float> (inL.size()) };
    // The setters run before each of 118 chunks, the last of 48 samples. A setter that cleared its
    // delays or restarted a ramp for an unchanged value would make the output differ from the
    // untouched unit.
    for (size_t o = 0; o < inL.size(); o += 256)
    {
        // Same values as the defaults: the size factor, width and per-chunk settings again.
        touched.setRSFactor (touched.getRSFactor());
        // Feeding a getter back into its setter also asks for an exact round trip: a value that
        // returned slightly altered would count as a change.
        touched.setwidth (touched.getwidth());
        touched.setPreDelay (touched.getPreDelay());
        const long k = (long) std::min ((size_t) 256, inL.size() - o);
        touched.processreplace (inL.data() + o, inR.data() + o, b.left.data() + o, b.right.data() + o, k);
    }
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TYPED_TEST (Fv3AllReverbs, ProcessingAndSettersDoNotAllocate)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in sanitizer builds";

    TypeParam reverb;
    reverb.setSampleRate (48000.0f);
    const auto inL = noise (8192, 7), inR = noise (8192, 8);
    std::vector<float> outL (8192), outR (8192);
    // What may allocate comes before the counter: building the reverb, setting its rate, the
    // buffers and this vector of functions.
    const auto corners = Settings<TypeParam>::corners();

    AllocationCounter counter;
    for (int k = 0; k < 8; ++k)
    {
        Settings<TypeParam>::perChunk (reverb, (float) k / 8.0f);
        // Sizes from 0.3 to 1.7 and pre-delays from 0 to 84 ms grow while audio runs, so the
        // storage for larger settings has to exist in advance.
        reverb.setRSFactor (0.3f + 0.2f * (float) k);
        reverb.setPreDelay (12.0f * (float) k);
        reverb.processreplace (inL.data() + k * 1024, inR.data() + k * 1024, outL.data() + k * 1024, outR.data() + k * 1024, 1024);
    }
    for (auto& corner : corners)
    {
        corner (reverb);
        reverb.processreplace (inL.data(), inR.data(), outL.data(), outR.data(), 1024);
    }
    reverb.mute();
    EXPECT_EQ (counter.count(), 0u);
}

TYPED_TEST (Fv3AllReverbs, StableAndFiniteForFullScaleNoiseAtEverySettingCorner)
{
    // 8 kHz keeps a minute of audio cheap; non-finite input must not poison the state.
    const float fs = 8000.0f;
    const int total = (int) (stressSeconds * fs);
    auto inL = noise (total, 9), inR = noise (total, 10);
    // Takes the sign of the noise, giving random +1 and -1, the highest power a full-scale signal
    // can have. This must come before the NaN is written, because NaN < 0 is false and the loop
    // would turn it into 1.
    for (auto& x : inL)
        x = x < 0.0f ? -1.0f : 1.0f;
    // Indices 1000 and 2000 fall into the first and second chunk of 1024, leaving nearly the whole
    // run to show whether the state stayed finite.
    inL[1000] = std::numeric_limits<float>::quiet_NaN();
    inR[2000] = std::numeric_limits<float>::infinity();

    for (auto& corner : Settings<TypeParam>::corners())
    {
        TypeParam reverb;
        reverb.setSampleRate (fs);
        corner (reverb);
        const auto out = render (reverb, inL, inR, 1024);
        float peak = 0.0f;
        bool finite = true;
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            // Tracked apart from the peak, because comparisons with NaN are false and the maximum
            // could pass over one.
            finite = finite && std::isfinite (out.left[i]) && std::isfinite (out.right[i]);
            peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
        }
        EXPECT_TRUE (finite);
        // 1000 is 60 dB above full scale, which leaves room for the output gains and the long
        // build-up but catches a runaway loop.
        EXPECT_LT (peak, 1000.0f);

        // The level in the last second must not keep growing past the first settled seconds.
        auto rms = [&out, fs] (int fromSecond)
        {
            double e = 0.0;
            for (int i = (int) (fromSecond * fs); i < (int) ((fromSecond + 1) * fs); ++i)
                e += (double) out.left[(size_t) i] * out.left[(size_t) i];
            return std::sqrt (e / fs);
        };
        // For a plain exponential decay of 30 s, noise power has reached 1 - 10^-0.8, about 84 %,
        // of its final value after 4 s, so the level should then rise by less than 10 %; the
        // factor 2 leaves room for fluctuation. The small constant keeps a nearly silent output
        // from failing.
        EXPECT_LT (rms ((int) stressSeconds - 1), 2.0 * rms (4) + 1.0e-3);
    }
}

TYPED_TEST (Fv3AllReverbs, WidthDecorrelatesOrMergesTheChannels)
{
    for (double fs : sampleRates)
    {
        TypeParam wide, narrow;
        for (auto* r : { &wide, &narrow })
        {
            r->setSampleRate ((float) fs);
            Settings<TypeParam>::neutral (*r);
        }
        wide.setwidth (1.0f);
        narrow.setwidth (0.0f);
        const int length = (int) (fs * 1.0);
        const auto a = impulseResponse (wide, length);
        const auto b = impulseResponse (narrow, length);
        // Late part for the tails; the whole pattern for the early reflections.
        const int start = Settings<TypeParam>::hasDecay ? (int) (0.1 * fs) : 0;
        SCOPED_TRACE (testing::Message() << "fs " << fs);
        // The absolute value is taken because channels in opposite phase are as dependent as equal
        // ones. The merged case keeps the sign, so an inverted copy would fail. For the tails, the
        // first 100 ms stay out of the range.
        EXPECT_LT (std::abs (ImpulseResponse::normalisedCorrelation (a.left, a.right, start, length)), 0.3);
        EXPECT_GT (ImpulseResponse::normalisedCorrelation (b.left, b.right, start, length), 0.99);
    }
}

TYPED_TEST (Fv3LateReverbs, MeasuredDecayTimeFollowsTheAskedRT60)
{
    for (double fs : sampleRates)
        for (float rt60 : { 0.5f, 1.0f, 2.0f, 5.0f })
        {
            TypeParam reverb;
            reverb.setSampleRate ((float) fs);
            Settings<TypeParam>::neutral (reverb);
            reverb.setrt60 (rt60);
            // The length follows the request with a margin: 1.05 s for 0.5 s, 6 s for 5 s. A
            // response cut off too early would bend the Schroeder integral down and read short.
            const auto ir = impulseResponse (reverb, (int) (fs * (1.1 * rt60 + 0.5)));
            // Mid-frequency T30 (the 500 Hz and 1 kHz octaves), as rooms are rated; the loop
            // damping shortens the decay above.
            const double measured = ImpulseResponse::measureRT60 (ImpulseResponse::bandFilter (ir.left, fs, 354.0, 1414.0),
                                                                  ImpulseResponse::bandFilter (ir.right, fs, 354.0, 1414.0), fs);
            // The band edges 354 and 1414 Hz are 500 divided by and 1000 multiplied by the square
            // root of 2. The tolerance grows with the request, from 0.075 s at 0.5 s to 0.75 s at
            // 5 s.
            EXPECT_NEAR (measured, rt60, 0.15 * rt60) << "fs " << fs << " asked " << rt60;
        }
}

TYPED_TEST (Fv3LateReverbs, EchoDensityBuildsUpToNoiseWithin100ms)
{
    for (double fs : sampleRates)
    {
        TypeParam reverb;
        reverb.setSampleRate ((float) fs);
        reverb.setrt60 (2.0f);
        const auto ir = impulseResponse (reverb, (int) (fs * 0.5));
        const int onset = ImpulseResponse::firstAbove (ir.left, 1.0e-6f);
        // 20 ms, 882 samples at 44100 Hz. The early figure takes a quarter of it, 220 samples from
        // the onset, where single echoes still stand apart; the late ones cover 100 to 120 ms
        // after the impulse.
        const int window = (int) (0.02 * fs);
        const double early = ImpulseResponse::echoDensity (ir.left, onset, onset + window / 4);
        const double late = ImpulseResponse::echoDensity (ir.left, (int) (0.1 * fs), (int) (0.1 * fs) + window);
        const double lateRight = ImpulseResponse::echoDensity (ir.right, (int) (0.1 * fs), (int) (0.1 * fs) + window);
        SCOPED_TRACE (testing::Message() << "fs " << fs << " early " << early << " late " << late);
        EXPECT_LT (early, late);
        EXPECT_GT (late, 0.8);
        EXPECT_GT (lateRight, 0.8);
    }
}

TEST (Fv3EarlyReflections, TapsLieAtTheirTimesAfterThePreDelayAndScaleWithSize)
{
    for (double fs : sampleRates)
        for (float size : { 1.0f, 0.56f })
        {
            fv3::earlyref_f early;
            early.setSampleRate ((float) fs);
            early.setRSFactor (size);
            early.setPreDelay (10.0f);
            const int preDelay = (int) std::lround (0.01 * fs);
            const auto ir = impulseResponse (early, (int) (fs * 0.4), false);

            // A left-only impulse: every tap reading the left input shows up at its time with its
            // gain (the direct taps of the left output, the cross taps of the right output).
            int found = 0, leftReading = 0;
            double expectedEnergy = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < fv3::earlyref_f::getTapCount(); ++i)
                {
                    const auto& out = ch == 0 ? ir.left : ir.right;
                    // Pre-delay and tap time are rounded to samples separately and then added: a
                    // tap at 4.3 ms after 10 ms of pre-delay lands at 480 + 206 = 686 for 48000
                    // Hz.
                    const int at = preDelay + (int) std::lround (early.getTapTimeMs (ch, i) * 0.001 * fs);
                    const float value = out[(size_t) at];
                    // A zero means that the tap reads the right input, which is silent here. A
                    // match with the tap's own gain also shows that no other tap falls on the same
                    // sample, since the two would add up.
                    if (value != 0.0f)
                    {
                        ++leftReading;
                        if (std::abs (value - early.getTapGain (ch, i)) < 1.0e-6f)
                            ++found;
                    }
                }
            for (size_t i = 0; i < ir.left.size(); ++i)
                expectedEnergy += (double) ir.left[i] * ir.left[i] + (double) ir.right[i] * ir.right[i];

            const int taps = fv3::earlyref_f::getTapCount();
            SCOPED_TRACE (testing::Message() << "fs " << fs << " size " << size);
            EXPECT_EQ (found, leftReading);
            EXPECT_EQ (found, taps);   // 14 direct left taps and 4 cross taps of the right output
            EXPECT_NEAR (early.getTapTimeMs (0, 0), 4.3 * size, 0.05);
            EXPECT_NEAR (early.getTapTimeMs (1, taps - 1), 83.1 * size, 0.05);
            EXPECT_GT (expectedEnergy, 0.5);
            // Nothing after the last tap.
            const int last = preDelay + (int) std::lround (0.0831 * size * fs) + 1;
            // Starts one past the last tap: at 48000 Hz and size 1 that is 480 + 3989 + 1 = 4470.
            for (size_t i = (size_t) last; i < ir.left.size(); ++i)
                ASSERT_EQ (ir.left[i] + ir.right[i], 0.0f);
        }
}

TEST (Fv3Hall, TwoBandFactorsSetTheDecayBelowAndAboveTheCrossovers)
{
    for (double fs : sampleRates)
    {
        fv3::zrev2_f hall;
        hall.setSampleRate ((float) fs);
        hall.setrt60 (2.0f);
        hall.setxover_low (250.0f);
        hall.setloopdamp (2000.0f);
        hall.setrt60_factor_low (1.5f);
        hall.setrt60_factor_high (0.4f);
        // 4 s outlast the longest band, which is asked for 1.5 * 2 = 3 s; the other targets are 2
        // s in the middle and 0.4 * 2 = 0.8 s on top.
        const auto ir = impulseResponse (hall, (int) (fs * 4.0));

        auto bandRT60 = [&] (double low, double high)
        {
            const auto l = ImpulseResponse::bandFilter (ir.left, fs, low, high);
            const auto r = ImpulseResponse::bandFilter (ir.right, fs, low, high);
            return ImpulseResponse::measureRT60 (l, r, fs);
        };
        SCOPED_TRACE (testing::Message() << "fs " << fs);
        // Well inside each band; the top octave also loses a little to the modulated reads.
        EXPECT_NEAR (bandRT60 (0.0, 100.0), 3.0, 0.45);
        // The measured bands keep clear of the crossovers at 250 and 2000 Hz, where two decays
        // overlap and the fit would fall between them. Each tolerance is 15 % of its target.
        EXPECT_NEAR (bandRT60 (600.0, 900.0), 2.0, 0.3);
        EXPECT_NEAR (bandRT60 (5000.0, 9000.0), 0.8, 0.12);
    }
}
