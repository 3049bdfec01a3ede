/*
 * Exercises LpcTalkBox with synthetic carriers and voices and compares its audio with derived
 * numbers, with a second instance or with PlainTalkBox, a plain rewrite of the block processing. A
 * typical test prepares a unit, applies the working settings, then passes carrier and modulator
 * through render, which feeds the unit block by block and can also check that both output channels
 * agree. State carries over between render calls, and several tests depend on that.
 * LpcTalkBox::lpc is checked by itself against a double-precision reference, so PlainTalkBox can
 * call it and leave framing, windowing and filtering to be compared.
 */
#include "dsp/LpcTalkBox.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** The settings the processor writes on every parameter update. */
void applyWorkingSettings (LpcTalkBox& tb)
{
    // recalc follows each setter, so a new unit also passes through the mixtures of new and
    // constructor values. Running the sequence again writes the same values, which the thread test
    // depends on.
    tb.setWet (0.3f);
    tb.recalc();
    tb.setDry (0.0f);
    tb.recalc();
    tb.setQuality (1.0f);
    tb.recalc();
    tb.setSwap (0.0f);
    tb.recalc();
}

std::vector<float> noise (int n, unsigned seed, float amplitude)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v (static_cast<size_t> (n));
    for (auto& s : v)
        s = dist (rng);
    return v;
}

/** Additive band-limited sawtooth, harmonics below 0.45 fs. */
std::vector<float> sawtooth (int n, double hz, double fs, float amplitude)
{
    std::vector<float> v (static_cast<size_t> (n), 0.0f);
    // At 48000 Hz and 110 Hz this gives 196 harmonics, the highest at 21560 Hz. Leaving out what
    // lies above keeps aliased tones from appearing between the harmonics.
    const int harmonics = static_cast<int> (0.45 * fs / hz);
    for (int i = 0; i < n; ++i)
    {
        double sum = 0.0;
        const double phase = 2.0 * pi * hz * i / fs;
        for (int k = 1; k <= harmonics; ++k)
            sum += ((k & 1) ? 1.0 : -1.0) * std::sin (k * phase) / k;
        // The alternating series sums to half the phase, so 2 / pi scales the ramp to about plus
        // or minus amplitude, with some overshoot at the jumps because the series is cut off.
        v[static_cast<size_t> (i)] = static_cast<float> (amplitude * 2.0 / pi * sum);
    }
    return v;
}

struct Formant
{
    double hz, bandwidthHz;
};

/** Synthetic vowel: an impulse train through cascaded two-pole formant resonators. */
std::vector<float> vowel (int n, double f0, double fs, const std::vector<Formant>& formants)
{
    std::vector<double> x (static_cast<size_t> (n), 0.0);
    const double period = fs / f0;
    // The position runs in fractions of a sample and is truncated only for the index: 130 Hz at
    // 48000 Hz has a period of 369.23, so pulses fall at 0, 369, 738 and 1107 and the mean pitch
    // is kept.
    for (double t = 0.0; t < n; t += period)
        x[static_cast<size_t> (t)] = 1.0;

    for (const auto& f : formants)
    {
        // The bandwidth sets the pole radius: 80 Hz at 48000 Hz gives exp (-0.00524), about
        // 0.9948. A positive bandwidth keeps it below 1 and the resonator stable.
        const double r = std::exp (-pi * f.bandwidthHz / fs);
        const double c1 = 2.0 * r * std::cos (2.0 * pi * f.hz / fs);
        const double c2 = -r * r;
        double y1 = 0.0, y2 = 0.0;
        for (auto& s : x)
        {
            const double y = s + c1 * y1 + c2 * y2;
            y2 = y1;
            y1 = y;
            s = y;
        }
    }

    double peak = 0.0;
    for (double s : x)
        peak = std::max (peak, std::abs (s));

    std::vector<float> v (static_cast<size_t> (n));
    // Scales the largest sample to 0.5. The pulse at index 0 makes the peak positive, so the
    // division is defined for n of at least 1.
    for (size_t i = 0; i < x.size(); ++i)
        v[i] = static_cast<float> (0.5 * x[i] / peak);
    return v;
}

/** Runs the talkbox over whole signals in blocks of blockSize; returns channel 0, checks channel 1 matches. */
std::vector<float> render (LpcTalkBox& tb, const std::vector<float>& carrier, const std::vector<float>& modulator,
                           int blockSize, bool* channelsIdentical = nullptr)
{
    // The carrier sets the length, so the modulator must be at least as long, and blockSize must
    // be positive. The unit is not reset here.
    const int n = static_cast<int> (carrier.size());
    std::vector<float> out0 (static_cast<size_t> (n)), out1 (static_cast<size_t> (n));
    for (int start = 0; start < n; start += blockSize)
    {
        const int len = std::min (blockSize, n - start);
        tb.process (carrier.data() + start, modulator.data() + start, out0.data() + start, out1.data() + start, len);
    }

    if (channelsIdentical != nullptr)
        *channelsIdentical = std::memcmp (out0.data(), out1.data(), out0.size() * sizeof (float)) == 0;

    return out0;
}

// Returns -1 if all samples are zero. NaN compares unequal to 0 and so counts as sound, while -0
// counts as silence.
int firstNonZero (const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return static_cast<int> (i);
    return -1;
}

struct RateCase
{
    double rate;
    int frameLength;
    int order;  // -1 where no exact value is fixed
};
} // namespace

TEST (LpcTalkBox, FrameLengthAndOrderPerSampleRate)
{
    // The lengths are 0.01633 times the rate, cut to an integer: 48000 Hz gives 783.84 and so 783.
    // The rate is first held to 8000..96000, which is why 192000 repeats the row of 96000 and 6000
    // that of 8000.
    const RateCase cases[] = {
        { 44100.0, 720, 22 }, { 48000.0, 783, 23 }, { 88200.0, 1440, -1 }, { 96000.0, 1567, 47 },
        { 192000.0, 1567, 47 }, { 8000.0, 130, 3 }, { 6000.0, 130, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        LpcTalkBox tb;
        EXPECT_EQ (tb.getFrameLength(), 1);

        tb.prepare (c.rate);
        applyWorkingSettings (tb);
        EXPECT_EQ (tb.getFrameLength(), c.frameLength);
        if (c.order >= 0)
        {
            EXPECT_EQ (tb.getLpcOrder(), c.order);
        }

        // The frame length drives the audio. After a reset the output is exactly 0 for at least N
        // input samples; in fact stream 2's first frame had carrier only in its second half, so the
        // first sound comes with frame sample N (input sample 2N + 1), when stream 1 restarts and
        // stream 2 reads the synthesis of its first carrier samples.
        tb.reset();
        // Frames take in one value for every two input samples, so frame sample m belongs to input
        // sample 2m + 1. At 48000 Hz the first sound is expected at 2 * 783 + 1 = 1567, well
        // inside the 3132 samples rendered.
        const int n = 4 * c.frameLength;
        const auto out = render (tb, noise (n, 1, 0.5f), noise (n, 2, 0.5f), 256);
        const int first = firstNonZero (out);
        EXPECT_GE (first, c.frameLength);
        EXPECT_EQ (first, 2 * c.frameLength + 1);
    }
}

TEST (LpcTalkBox, GainsAndSwapFromSettings)
{
    LpcTalkBox tb;
    tb.prepare (48000.0);
    EXPECT_FLOAT_EQ (tb.getWetGain(), 0.125f);  // constructor wet 0.5

    applyWorkingSettings (tb);
    EXPECT_EQ (tb.getWetGain(), 0.5f * 0.3f * 0.3f);
    EXPECT_FLOAT_EQ (tb.getWetGain(), 0.045f);
    EXPECT_EQ (tb.getDryGain(), 0.0f);
    EXPECT_FALSE (tb.isSwapped());

    // One recalc takes up both settings. The dry gain is twice the square of the setting, 2 * 0.25
    // = 0.5, and a swap value of 0.6 counts as on.
    tb.setDry (0.5f);
    tb.setSwap (0.6f);
    tb.recalc();
    EXPECT_FLOAT_EQ (tb.getDryGain(), 0.5f);
    EXPECT_TRUE (tb.isSwapped());

    // Out-of-range and non-finite settings stay in 0..1.
    tb.setWet (std::nanf (""));
    // 7 is held to 1, which gives a dry gain of 2 * 1 * 1 = 2, while the NaN above is taken as 0.
    tb.setDry (7.0f);
    tb.recalc();
    EXPECT_EQ (tb.getWetGain(), 0.0f);
    EXPECT_FLOAT_EQ (tb.getDryGain(), 2.0f);
}

TEST (LpcTalkBox, SilenceInGivesExactSilenceOutOnBothChannels)
{
    constexpr int n = 48000 / 2;
    const std::vector<float> silence (n, 0.0f);
    const auto carrier = sawtooth (n, 110.0, 48000.0, 0.5f);
    const auto voice = noise (n, 3, 0.3f);

    // The dry gain is 0 in the working settings, so the output is synthesis alone. A silent
    // carrier leaves the filter without excitation, and a silent voice falls below lpc's energy
    // floor, so either must give exact zeros.
    for (const bool silentVoice : { true, false })
    {
        SCOPED_TRACE (silentVoice ? "silent voice" : "silent carrier");
        LpcTalkBox tb;
        tb.prepare (48000.0);
        applyWorkingSettings (tb);

        bool identical = false;
        const auto out = silentVoice ? render (tb, carrier, silence, 512, &identical)
                                     : render (tb, silence, voice, 512, &identical);
        EXPECT_TRUE (identical);
        EXPECT_EQ (firstNonZero (out), -1);
    }
}

TEST (LpcTalkBox, ChannelsIdenticalAndZeroAfterReset)
{
    constexpr double fs = 48000.0;
    constexpr int n = 24000;
    const auto carrier = sawtooth (n, 220.0, fs, 0.5f);
    const auto voice = vowel (n, 130.0, fs, { { 700, 80 }, { 1200, 100 }, { 2600, 120 } });

    LpcTalkBox tb;
    tb.prepare (fs);
    applyWorkingSettings (tb);

    bool identical = false;
    const auto before = render (tb, carrier, voice, 480, &identical);
    EXPECT_TRUE (identical);
    // Without this check a unit that stays silent would pass the comparisons below. The second
    // half is used so that the empty first frames do not count.
    EXPECT_GT (SignalAnalysis::rms (before.data() + n / 2, n / 2), 1.0e-4);

    // Settings are not applied again after the reset, so the match with the fresh unit also
    // requires reset to keep the gains and the order.
    tb.reset();
    const auto after = render (tb, carrier, voice, 480, &identical);
    EXPECT_TRUE (identical);
    EXPECT_GE (firstNonZero (after), tb.getFrameLength());

    // A freshly prepared unit and a reset one produce the same audio.
    LpcTalkBox fresh;
    fresh.prepare (fs);
    applyWorkingSettings (fresh);
    const auto reference = render (fresh, carrier, voice, 480);
    EXPECT_EQ (0, std::memcmp (after.data(), reference.data(), after.size() * sizeof (float)));
}

TEST (LpcTalkBox, SplitBlocksMatchOneBlock)
{
    constexpr int n = 20000;
    const auto carrier = sawtooth (n, 190.0, 44100.0, 0.5f);
    const auto voice = noise (n, 4, 0.4f);

    LpcTalkBox whole, split;
    for (auto* tb : { &whole, &split })
    {
        tb->prepare (44100.0);
        applyWorkingSettings (*tb);
    }

    std::vector<float> a0 (n), a1 (n), b0 (n), b1 (n);
    whole.process (carrier.data(), voice.data(), a0.data(), a1.data(), n);

    std::mt19937 rng (5);
    std::uniform_int_distribution<int> sizes (0, 700);
    for (int start = 0; start < n;)
    {
        // Lengths from 0 to 700 include empty blocks, which must leave the state alone, and odd
        // ones, after which the next block begins on the other half of the two-sample frame step.
        const int len = std::min (sizes (rng), n - start);
        split.process (carrier.data() + start, voice.data() + start, b0.data() + start, b1.data() + start, len);
        start += len;
    }

    EXPECT_EQ (0, std::memcmp (a0.data(), b0.data(), a0.size() * sizeof (float)));
    EXPECT_EQ (0, std::memcmp (a1.data(), b1.data(), a1.size() * sizeof (float)));
}

TEST (LpcTalkBox, WetDryAndSwapPaths)
{
    constexpr int n = 12000;
    const auto carrier = sawtooth (n, 150.0, 48000.0, 0.5f);
    const auto voice = noise (n, 6, 0.4f);

    // Returns the unit by pointer; the temporary in render (*make (...)) lives until the whole
    // call has finished.
    auto make = [] (float wetValue, float dryValue, float swapValue)
    {
        auto tb = std::make_unique<LpcTalkBox>();
        tb->prepare (48000.0);
        tb->setWet (wetValue);
        tb->setDry (dryValue);
        tb->setQuality (1.0f);
        tb->setSwap (swapValue);
        tb->recalc();
        return tb;
    };

    // Dry only: 2 * dry^2 times the voice, nothing of the synthesis.
    const auto dryOut = render (*make (0.0f, 0.5f, 0.0f), carrier, voice, 512);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (dryOut[static_cast<size_t> (i)], 0.5f * voice[static_cast<size_t> (i)]);

    // Working wet level is 0.045 / 0.5 of full wet, and the voice does not leak (dry 0).
    const auto full = render (*make (1.0f, 0.0f, 0.0f), carrier, voice, 512);
    const auto working = render (*make (0.3f, 0.0f, 0.0f), carrier, voice, 512);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (working[static_cast<size_t> (i)], 0.09f * full[static_cast<size_t> (i)],
                     1.0e-6f * std::abs (full[static_cast<size_t> (i)]) + 1.0e-12f);

    // Swap exchanges the roles of the two inputs exactly.
    const auto swapped = render (*make (0.3f, 0.2f, 1.0f), carrier, voice, 512);
    // The dry setting of 0.2 brings the direct signal into the comparison, so it has to change
    // places along with the excitation.
    const auto exchanged = render (*make (0.3f, 0.2f, 0.0f), voice, carrier, 512);
    EXPECT_EQ (0, std::memcmp (swapped.data(), exchanged.data(), swapped.size() * sizeof (float)));
}

TEST (LpcTalkBox, OutputFollowsVoiceFormantsAtCarrierPitch)
{
    constexpr double fs = 48000.0;
    constexpr int n = 36000;
    constexpr double carrierHz = 110.0;
    // The third harmonic, 450 Hz, falls between the carrier's 440 and 550 Hz, so energy there
    // would have to come from the voice. The 24000 samples measured span 0.5 s and resolve 2 Hz,
    // enough to separate it from 440.
    constexpr double voiceHz = 150.0;
    const auto carrier = sawtooth (n, carrierHz, fs, 0.5f);

    struct Vowel
    {
        const char* name;
        std::vector<Formant> formants;
    };
    const Vowel vowels[] = {
        { "ae", { { 660, 70 }, { 1720, 90 }, { 2410, 110 } } },
        { "i", { { 270, 60 }, { 2290, 90 }, { 3010, 120 } } },
    };

    std::vector<SignalAnalysis::Envelope> envelopes;

    for (const auto& v : vowels)
    {
        SCOPED_TRACE (v.name);
        LpcTalkBox tb;
        tb.prepare (fs);
        applyWorkingSettings (tb);

        const auto voice = vowel (n, voiceHz, fs, v.formants);
        const auto out = render (tb, carrier, voice, 512);
        const float* tail = out.data() + n / 3;
        const int tailLength = n - n / 3;

        EXPECT_NEAR (SignalAnalysis::estimateFundamentalHz (tail, tailLength, fs, 60.0, 1000.0), carrierHz, 2.0);
        EXPECT_NEAR (SignalAnalysis::estimateFundamentalHz (voice.data() + n / 3, tailLength, fs, 60.0, 1000.0), voiceHz, 2.0);

        // The voice's pitch does not come through: its harmonic that falls between carrier harmonics is absent.
        EXPECT_LT (SignalAnalysis::magnitudeAt (tail, tailLength, 3.0 * voiceHz, fs),
                   0.05 * SignalAnalysis::magnitudeAt (tail, tailLength, 4.0 * carrierHz, fs));

        const auto peaks = SignalAnalysis::spectralEnvelopePeaksHz (tail, tailLength, fs, 240.0, 4000.0, 30.0);
        for (size_t f = 0; f < v.formants.size(); ++f)
        {
            const double target = v.formants[f].hz;
            // Starts far outside the range, so an empty list of peaks fails the check instead of
            // passing unseen.
            double nearest = 1.0e9;
            for (double p : peaks)
                if (std::abs (p - target) < std::abs (nearest - target))
                    nearest = p;
            // The tolerance is 120 Hz for low formants and a tenth for high ones, such as 229 Hz
            // at 2290 Hz. The carrier samples the envelope only every 110 Hz, so a peak cannot be
            // placed much more finely.
            EXPECT_NEAR (nearest, target, std::max (120.0, 0.1 * target)) << "formant " << f + 1;
        }

        envelopes.push_back (SignalAnalysis::spectralEnvelope (tail, tailLength, fs, 240.0));
    }

    // Swapping the vowel moves the energy: /ae/ is strong near 700 Hz and weak near 2300 Hz, /i/ the reverse.
    const double aeTilt = envelopes[0].at (2290.0) - envelopes[0].at (700.0);
    const double iTilt = envelopes[1].at (2290.0) - envelopes[1].at (700.0);
    // Subtracting the two tilts cancels the slope of the carrier's own spectrum, which is the same
    // in both renders, and leaves the difference made by the vowels.
    EXPECT_GT (iTilt - aeTilt, 15.0);
}

TEST (LpcTalkBox, NoAllocationInSteadyState)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable";

    constexpr int block = 512;
    const auto carrier = sawtooth (block, 200.0, 48000.0, 0.5f);
    const auto voice = noise (block, 7, 0.4f);
    std::vector<float> out0 (block), out1 (block);

    LpcTalkBox tb;
    tb.prepare (48000.0);
    applyWorkingSettings (tb);
    // Eight blocks are 4096 input samples, or 2048 frame samples, so both streams have completed
    // frames of 783 and run lpc before the counting starts.
    for (int i = 0; i < 8; ++i)
        tb.process (carrier.data(), voice.data(), out0.data(), out1.data(), block);

    AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        applyWorkingSettings (tb);  // parameter updates may arrive on the audio thread
        tb.process (carrier.data(), voice.data(), out0.data(), out1.data(), block);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (LpcTalkBox, ParameterUpdatesOnAnotherThreadLeaveAudioUnchanged)
{
    constexpr int n = 48 * 512;
    const auto carrier = sawtooth (n, 160.0, 48000.0, 0.5f);
    const auto voice = noise (n, 12, 0.4f);

    LpcTalkBox reference, live;
    for (auto* tb : { &reference, &live })
    {
        tb->prepare (48000.0);
        applyWorkingSettings (*tb);
    }
    const auto expected = render (reference, carrier, voice, 512);

    std::atomic<bool> running { true };
    std::thread updater ([&]
    {
        // The updater writes the values already in force, so a difference in the audio would come
        // from a half-finished update becoming visible to process.
        while (running.load())
            applyWorkingSettings (live);
    });
    const auto actual = render (live, carrier, voice, 512);
    // The thread has to be stopped and joined before live and running go out of scope; destroying
    // a std::thread that is still joinable ends the program.
    running.store (false);
    updater.join();

    EXPECT_EQ (0, std::memcmp (expected.data(), actual.data(), expected.size() * sizeof (float)));
}

TEST (LpcTalkBox, RecoversFromNonFiniteInput)
{
    constexpr int n = 16000;
    const auto carrier = sawtooth (n, 180.0, 48000.0, 0.5f);
    const auto voice = noise (n, 8, 0.4f);

    LpcTalkBox tb;
    tb.prepare (48000.0);
    applyWorkingSettings (tb);
    render (tb, carrier, voice, 512);

    auto badCarrier = carrier;
    auto badVoice = voice;
    badCarrier[100] = std::numeric_limits<float>::quiet_NaN();
    // PlainTalkBox shows that the modulator is read on every second sample only. An even 16000
    // samples came before this block, so the odd index 301 is one that is read; at an even index
    // the infinity would be passed over.
    badVoice[301] = std::numeric_limits<float>::infinity();
    render (tb, std::vector<float> (badCarrier.begin(), badCarrier.begin() + 512),
            std::vector<float> (badVoice.begin(), badVoice.begin() + 512), 512);

    const auto out = render (tb, carrier, voice, 512);
    // 5 * 783 = 3915 input samples are 2.5 frame lengths at two inputs per frame sample, by which
    // time the frames that held the bad samples have been replaced. Output before that point is
    // not checked.
    const int settled = 5 * tb.getFrameLength();
    for (int i = settled; i < n; ++i)
        ASSERT_TRUE (std::isfinite (out[static_cast<size_t> (i)])) << i;
    EXPECT_GT (SignalAnalysis::rms (out.data() + settled, n - settled), 1.0e-4);
}

TEST (LpcTalkBox, RateChangeWithoutResetKeepsRunning)
{
    constexpr int n = 8000;
    const auto carrier = sawtooth (n, 180.0, 96000.0, 0.5f);
    const auto voice = noise (n, 9, 0.4f);

    LpcTalkBox tb;
    tb.prepare (96000.0);
    applyWorkingSettings (tb);
    // At 96000 Hz a frame has 1567 samples, so 2500 inputs leave stream 1 at position 1250. The
    // frame length then drops to 720, and prepare must leave a position that is valid for the new
    // length.
    render (tb, std::vector<float> (carrier.begin(), carrier.begin() + 2500),
            std::vector<float> (voice.begin(), voice.begin() + 2500), 500);  // stream 1 now beyond 720

    tb.prepare (44100.0);
    EXPECT_EQ (tb.getFrameLength(), 720);
    const auto out = render (tb, carrier, voice, 500);
    for (float s : out)
        ASSERT_TRUE (std::isfinite (s));
    EXPECT_GT (SignalAnalysis::rms (out.data() + 4000, n - 4000), 1.0e-4);
}

TEST (LpcTalkBox, LpcClampsReflectionCoefficients)
{
    // A constant frame predicts itself almost perfectly: k1 = -(n-1)/(1.001 n) ~ -0.9976, beyond the clamp.
    constexpr int n = 720;
    std::vector<float> frame (n, 1.0f), impulse (n, 0.0f);
    impulse[0] = 1.0f;

    LpcTalkBox::lpc (frame.data(), impulse.data(), n, 1);

    const double r0 = 1.001 * n;
    const double k1 = -(n - 1.0) / r0;
    // The gain follows from the unclamped coefficient: sqrt (720.72 * (1 - 0.99523)) is about
    // 1.854, where a clamped 0.995 would give about 2.68. The excitation is a unit impulse, so the
    // first output sample equals the gain.
    EXPECT_NEAR (frame[0], std::sqrt (r0 * (1.0 - k1 * k1)), 1.0e-3 * frame[0]);
    // With order 1 the filter has a single pole, so each sample is the one before times the
    // clamped coefficient.
    for (int i = 1; i < 50; ++i)
        ASSERT_NEAR (frame[static_cast<size_t> (i)] / frame[static_cast<size_t> (i - 1)], 0.995f, 1.0e-5f) << i;
}

TEST (LpcTalkBox, LpcMatchesDoublePrecisionReference)
{
    constexpr int n = 400;
    constexpr int order = 10;
    auto frame = noise (n, 10, 0.5f);
    // Each sample adds 0.6 of its already updated predecessor, which puts the first reflection
    // coefficient near -0.6. The reference has no clamp, so the coefficients must stay inside
    // lpc's limit for the two to agree.
    for (int i = 1; i < n; ++i)  // some spectral colour
        frame[static_cast<size_t> (i)] += 0.6f * frame[static_cast<size_t> (i - 1)];
    const auto carrier = noise (n, 11, 0.5f);

    // Reference: autocorrelation, Levinson-Durbin and lattice in double.
    std::vector<double> r (order + 1, 0.0), a (order + 1, 0.0), k (order + 1, 0.0);
    for (int j = 0; j <= order; ++j)
        for (int i = 0; i + j < n; ++i)
            r[static_cast<size_t> (j)] += static_cast<double> (frame[static_cast<size_t> (i)]) * frame[static_cast<size_t> (i + j)];
    r[0] *= 1.001;

    double e = r[0];
    for (int i = 1; i <= order; ++i)
    {
        double acc = -r[static_cast<size_t> (i)];
        for (int j = 1; j < i; ++j)
            acc -= a[static_cast<size_t> (j)] * r[static_cast<size_t> (i - j)];
        const double ki = acc / e;
        k[static_cast<size_t> (i)] = ki;
        // A copy is needed because each new a[j] mixes old values from both ends, and writing in
        // place would feed updated ones back in.
        const auto old = a;
        a[static_cast<size_t> (i)] = ki;
        for (int j = 1; j < i; ++j)
            a[static_cast<size_t> (j)] = old[static_cast<size_t> (j)] + ki * old[static_cast<size_t> (i - j)];
        // e is the prediction error energy that remains: a coefficient of 0.6 leaves 64 % of it.
        // Its root becomes the gain of the synthesis.
        e *= 1.0 - ki * ki;
    }

    std::vector<double> z (order + 1, 0.0), expected (n);
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
    {
        double x = std::sqrt (e) * carrier[static_cast<size_t> (i)];
        // Runs from the last stage down to the first, because z[j] is built from the old z[j - 1],
        // which the next pass overwrites.
        for (int j = order; j >= 1; --j)
        {
            x -= k[static_cast<size_t> (j)] * z[static_cast<size_t> (j - 1)];
            z[static_cast<size_t> (j)] = z[static_cast<size_t> (j - 1)] + k[static_cast<size_t> (j)] * x;
        }
        z[0] = x;
        expected[static_cast<size_t> (i)] = x;
        peak = std::max (peak, std::abs (x));
    }

    LpcTalkBox::lpc (frame.data(), carrier.data(), n, order);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (frame[static_cast<size_t> (i)], expected[static_cast<size_t> (i)], 1.0e-3 * peak) << i;

    // A frame below the energy floor is replaced by silence.
    std::vector<float> quiet (n, 1.0e-4f);
    LpcTalkBox::lpc (quiet.data(), carrier.data(), n, order);
    for (float s : quiet)
        ASSERT_EQ (s, 0.0f);
}

namespace
{
/** The talkbox's block processing written out plainly from its formulas, in single precision:
    the half-band low-pass (two allpass branches, 0.3 and 0.77) on the carrier and on the output,
    frames at half the rate in two Hann-windowed streams half a frame apart, pre-emphasis,
    overlap-add with the held synthesis sample, and the working wet gain 0.045. The analysis of a
    finished frame is the unit's own lpc, which LpcMatchesDoublePrecisionReference checks. */
class PlainTalkBox
{
public:
    // Fixes the working settings, quality 1 in the order and wet 0.3 in the gain, so it matches
    // only a unit that had applyWorkingSettings.
    explicit PlainTalkBox (double sampleRate)
    {
        const float fs = std::clamp (static_cast<float> (sampleRate), 8000.0f, 96000.0f);
        n = std::min (static_cast<int> (0.01633f * fs), 1600);
        // The single-precision sum lies just below 0.0005, so 48000 Hz yields slightly less than
        // 24 and the cast gives 23. Rounding, or computing in double precision, could change the
        // order.
        order = static_cast<int> ((0.0001f + 0.0004f * 1.0f) * fs);
        wetGain = 0.5f * 0.3f * 0.3f;

        window.resize (static_cast<size_t> (n));
        const float step = 2.0f * static_cast<float> (pi) / static_cast<float> (n);
        float p = 0.0f;
        for (auto& w : window)
        {
            w = 0.5f - 0.5f * std::cos (p);
            p += step;
        }

        for (auto* v : { &carrier0, &carrier1, &frame0, &frame1 })
            v->assign (static_cast<size_t> (n), 0.0f);
    }

    void process (const float* carrier, const float* modulator, float* out, int numSamples)
    {
        int p0 = framePos;
        // The second position is derived, not stored: both advance together modulo n, so the
        // distance of n / 2 holds across calls. For n = 783 it starts at 391.
        int p1 = (p0 + n / 2) % n;
        float e = emphasis, fx = lastOut;

        for (int i = 0; i < numSamples; ++i)
        {
            const float o = modulator[i];
            const float x = carrierFilter.run (carrier[i]);

            // Frames and output value move on at every second sample; in between only the two
            // filters run, and fx keeps its last value.
            if (! toggle)
            {
                toggle = true;
            }
            else
            {
                toggle = false;
                carrier0[static_cast<size_t> (p0)] = x;
                carrier1[static_cast<size_t> (p1)] = x;
                const float v = o - e;
                e = o;

                const float w = window[static_cast<size_t> (p0)];
                // The synthesis of the previous frame must be read before the new input overwrites
                // the same slot. The window thus acts twice, on the way out and on the way in.
                fx = frame0[static_cast<size_t> (p0)] * w;
                frame0[static_cast<size_t> (p0)] = v * w;
                if (++p0 >= n)
                {
                    // The frame is full: lpc replaces the windowed voice by its synthesis, which
                    // is read out during the next n steps. The carrier value for the last slot has
                    // been stored above, so the excitation is complete.
                    LpcTalkBox::lpc (frame0.data(), carrier0.data(), n, order);
                    p0 = 0;
                }

                // Half a frame apart, two Hann windows add up to 1, so 1 - w serves as the window
                // of the second stream.
                const float w2 = 1.0f - w;
                fx += frame1[static_cast<size_t> (p1)] * w2;
                frame1[static_cast<size_t> (p1)] = v * w2;
                if (++p1 >= n)
                {
                    LpcTalkBox::lpc (frame1.data(), carrier1.data(), n, order);
                    p1 = 0;
                }
            }

            out[i] = wetGain * outputFilter.run (fx);
        }

        // These values must outlive the call, together with toggle: a block may begin on an
        // in-between sample, which repeats lastOut.
        emphasis = e;
        framePos = p0;
        lastOut = fx;
        carrierFilter.flush();
        outputFilter.flush();
    }

private:
    struct HalfBand
    {
        float a0 = 0.0f, a1 = 0.0f, b0 = 0.0f, b1 = 0.0f, prev = 0.0f;

        // Two allpass sections, each working on samples two apart, with the second fed one sample
        // late. Each has gain 1 at DC, so the sum has gain 2 there, while at Nyquist the late
        // branch arrives inverted and cancels the other.
        float run (float in)
        {
            constexpr float h0 = 0.3f, h1 = 0.77f;
            const float s1 = a0 + h0 * in;
            a0 = a1;
            a1 = in - h0 * s1;
            const float s2 = b0 + h1 * prev;
            b0 = b1;
            b1 = prev - h1 * s2;
            prev = in;
            return s1 + s2;
        }

        // Clears tiny remains in the recursive states so that decaying tails do not run into slow
        // denormal numbers. prev holds a plain input sample that does not recirculate, so it is
        // left alone.
        void flush()
        {
            for (auto* v : { &a0, &a1, &b0, &b1 })
                if (std::abs (*v) < 1.0e-10f)
                    *v = 0.0f;
        }
    };

    int n = 1, order = 0;
    float wetGain = 0.0f;
    std::vector<float> window, carrier0, carrier1, frame0, frame1;
    int framePos = 0;
    bool toggle = false;
    float emphasis = 0.0f, lastOut = 0.0f;
    HalfBand carrierFilter, outputFilter;
};
} // namespace

TEST (LpcTalkBox, ProcessMatchesThePlainReferenceSampleForSample)
{
    struct Case
    {
        double rate;
        int blockSize;
    };

    for (const auto& c : { Case { 48000.0, 512 }, Case { 44100.0, 300 } })
    {
        SCOPED_TRACE (c.rate);
        const int n = static_cast<int> (c.rate / 2);
        // A noise carrier puts energy up to Nyquist, where the half-bands differ most.
        const auto carrier = noise (n, 21, 0.5f);
        const auto voice = vowel (n, 140.0, c.rate, { { 700, 80 }, { 1200, 100 }, { 2600, 120 } });

        LpcTalkBox tb;
        tb.prepare (c.rate);
        applyWorkingSettings (tb);
        bool identical = false;
        const auto out = render (tb, carrier, voice, c.blockSize, &identical);
        EXPECT_TRUE (identical);

        PlainTalkBox plain (c.rate);
        std::vector<float> expected (static_cast<size_t> (n));
        for (int start = 0; start < n; start += c.blockSize)
        {
            // The blocks have the same borders as in render, because the filters are flushed at
            // the end of each call and other borders could change tiny values.
            const int len = std::min (c.blockSize, n - start);
            plain.process (carrier.data() + start, voice.data() + start, expected.data() + start, len);
        }

        float peak = 0.0f;
        for (float s : expected)
            peak = std::max (peak, std::abs (s));
        // Makes sure there is sound to compare; with silence on both sides the loop below would
        // prove nothing.
        ASSERT_GT (peak, 1.0e-3f);

        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (out[static_cast<size_t> (i)], expected[static_cast<size_t> (i)], 1.0e-6f * peak) << i;
    }
}
