/*
 * Tests a detector that mixes a voice into a talkbox signal while the voice has energy around 6
 * kHz, and lets the talkbox through otherwise. Seeded generators build vowel, noise and sine
 * inputs, and a helper runs them through the detector in place, so each output vector holds the
 * talkbox before a block and the mix after it. Results are checked against a double-precision
 * model run on the same blocks, against closed-form values, or through a projection that recovers
 * the voice's share of the mix. Each test prepares its detector before setting the mic position,
 * and filter, envelope and gain state carries over from block to block.
 */
#include "dsp/SibilanceDetector.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Plain double-precision model of the detector: band-pass side chain, asymmetric one-pole
    envelope, ratio curve, asymmetric gain smoothing and the blend toward the voice. */
struct ReferenceDetector
{
    // Band-pass coefficients and the two delay states. The middle feed-forward coefficient b1 is
    // zero for this design, so it has no field and no term in process.
    double b0 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
    // A gain of 1 is pure talkbox and 0 is pure voice, so the model starts with the talkbox
    // untouched.
    double attack = 0, release = 0, threshold = 0.1, ratio = 10, envelope = 0, gain = 1;

    ReferenceDetector (double rate, double threshold_)
        : threshold (threshold_)
    {
        // The centre is capped at 0.45 of the rate because tan grows without bound at half the
        // rate. The cap takes effect below about 13.3 kHz; at 8 kHz the centre becomes 3600 Hz.
        const auto k = std::tan (pi * std::min (6000.0, 0.45 * rate) / rate);
        const auto q = 4.0;
        const auto norm = 1 / (1 + k / q + k * k);
        b0 = k / q * norm;
        b2 = -b0;
        a1 = 2 * (k * k - 1) * norm;
        a2 = (1 - k / q + k * k) * norm;
        // One-pole step sizes: the state covers about 63% of a jump in 2 ms on attack and in 30 ms
        // on release.
        attack = 1 - std::exp (-1 / (0.002 * rate));
        release = 1 - std::exp (-1 / (0.030 * rate));
    }

    // On entry out holds the talkbox, which is overwritten with the mix. All state lives in the
    // struct, so the result does not depend on how a signal is cut into blocks, provided the
    // ranges are passed in order.
    void process (std::vector<std::vector<float>>& out, const std::vector<float>& voice, size_t start, size_t length)
    {
        for (size_t i = start; i < start + length; ++i)
        {
            const double x = voice[i];
            // Transposed direct form II: the output uses s1 from the previous sample, and s1 must
            // be updated before s2 because it needs the old s2.
            const auto band = b0 * x + s1;
            s1 = -a1 * band + s2;
            s2 = b2 * x - a2 * band;

            const auto a = std::abs (band);
            envelope += (a - envelope) * (a > envelope ? attack : release);
            // With ratio 10 the exponent is -0.9. An envelope ten times the threshold gives
            // 10^-0.9, about 0.126, so the mix heads for roughly 87% voice. At or below the
            // threshold the target is exactly 1.
            auto target = envelope > threshold ? std::pow (envelope / threshold, -(1 - 1 / ratio)) : 1.0;
            target = std::clamp (target, 0.0, 1.0);
            // The comparison is the reverse of the envelope's: a falling gain is the attack, since
            // it brings the voice in, and a rising gain is the release.
            gain += (target - gain) * (gain > target ? attack : release);

            // One gain, derived from the voice alone, serves every channel, so the channels cannot
            // drift apart in balance.
            for (auto& channel : out)
                channel[i] = (float) (gain * channel[i] + (1 - gain) * x);
        }
    }
};

// The amplitude is the standard deviation, so the RMS comes out near it and single samples go well
// beyond it. A fixed seed makes repeated calls return the same samples.
std::vector<float> whiteNoise (size_t length, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, amplitude);
    std::vector<float> v (length);

    for (auto& s : v)
        s = (float) dist (rng);

    return v;
}

/** Gaussian noise shaped by a fourth-order band-pass (two Q 3 sections) around the centre, scaled to an RMS. */
std::vector<float> bandNoise (size_t length, double centreHz, double rate, double rms, unsigned seed)
{
    auto x = whiteNoise (length, 1.0, seed);
    std::vector<double> y (x.begin(), x.end());

    // Each section filters y in place with its delay states back at zero, so the second one works
    // on the first one's output.
    for (int section = 0; section < 2; ++section)
    {
        const auto k = std::tan (pi * centreHz / rate);
        const auto q = 3.0;
        const auto norm = 1 / (1 + k / q + k * k);
        const auto b0 = k / q * norm, a1 = 2 * (k * k - 1) * norm, a2 = (1 - k / q + k * k) * norm;
        double s1 = 0, s2 = 0;

        for (auto& v : y)
        {
            const auto in = v;
            v = b0 * in + s1;
            s1 = -a1 * v + s2;
            s2 = -b0 * in - a2 * v;
        }
    }

    double sum = 0;

    for (auto v : y)
        sum += v * v;

    // The level is measured after filtering, so the requested RMS is met whatever the centre and
    // bandwidth. The length must be above zero, or this divides by zero.
    const auto scale = rms / std::sqrt (sum / (double) y.size());
    std::vector<float> out (length);

    for (size_t i = 0; i < length; ++i)
        out[i] = (float) (y[i] * scale);

    return out;
}

/** A sung vowel: 140 Hz harmonics under formant resonances at 700, 1100 and 2600 Hz with a
    natural high-frequency roll-off, no energy above 4 kHz; peak about 0.5. */
std::vector<float> vowel (size_t length, double rate)
{
    std::vector<double> y (length, 0.0);
    const double formants[] = { 700, 1100, 2600 }, widths[] = { 90, 110, 160 }, levels[] = { 1.0, 0.6, 0.15 };

    // Harmonics run from 140 to 3920 Hz, 28 in all.
    for (double f = 140; f < 4000; f += 140)
    {
        double amplitude = 0;

        // Each formant adds its full level at its centre and half of it one width away. At 700 Hz
        // the sum is about 1.04, which the roll-off below divides by 5, the harmonic number,
        // giving about 0.21.
        for (int k = 0; k < 3; ++k)
            amplitude += levels[k] / (1 + std::pow ((f - formants[k]) / widths[k], 2));

        amplitude /= f / 140; // source roll-off, -6 dB per octave

        // Adding f as a phase in radians gives the harmonics different starting points, so they
        // don't all rise together from sample 0.
        for (size_t i = 0; i < length; ++i)
            y[i] += amplitude * std::sin (2 * pi * f * (double) i / rate + f);
    }

    double peak = 0;

    for (auto v : y)
        peak = std::max (peak, std::abs (v));

    std::vector<float> out (length);

    for (size_t i = 0; i < length; ++i)
        out[i] = (float) (0.5 * y[i] / peak);

    return out;
}

std::vector<float> sine (size_t length, double frequency, double rate, double amplitude)
{
    std::vector<float> v (length);

    for (size_t i = 0; i < length; ++i)
        v[i] = (float) (amplitude * std::sin (2 * pi * frequency * (double) i / rate));

    return v;
}

void runBlock (SibilanceDetector& detector, std::vector<std::vector<float>>& channels, const std::vector<float>& voice, size_t start, size_t length)
{
    // The buffer refers to the vectors' own memory instead of copying it, so the detector writes
    // straight into channels. Every channel and the voice must hold at least start + length
    // samples.
    std::vector<float*> pointers;

    for (auto& c : channels)
        pointers.push_back (c.data() + start);

    juce::AudioBuffer<float> buffer (pointers.data(), (int) pointers.size(), (int) length);
    detector.process (buffer, voice.data() + start, (int) length);
}

/** Share of the voice in the output over a range: the projection of (out - talkbox) onto (voice - talkbox). */
double voiceShare (const std::vector<float>& out, const std::vector<float>& talkbox, const std::vector<float>& voice, size_t start, size_t end)
{
    // Since out = g * talkbox + (1 - g) * voice, out - talkbox equals (1 - g) * (voice - talkbox),
    // and the quotient is 1 - g. With a moving gain it is an average weighted by the squared
    // difference. Voice and talkbox must differ somewhere in the range, or the denominator is
    // zero.
    double num = 0, den = 0;

    for (size_t i = start; i < end; ++i)
    {
        const double d = (double) voice[i] - talkbox[i];
        num += ((double) out[i] - talkbox[i]) * d;
        den += d * d;
    }

    return num / den;
}
} // namespace

TEST (SibilanceDetector, SettingsFromMicPos)
{
    SibilanceDetector detector;
    detector.prepare (48000.0, 512);
    detector.setMicPos (0.5f);

    EXPECT_FLOAT_EQ (detector.getBandHz(), 6000.0f);
    // No block has been processed since the mic position was set, so the rebuild request is still
    // waiting.
    EXPECT_TRUE (detector.isRebuildPending());
    // The knob is linear in decibels: 0.5 is -30 dB, or 10^(-30/20) = 0.0316, and 0.75 further
    // down is -15 dB, or 0.178.
    EXPECT_NEAR (detector.getThreshold(), 0.0316228f, 1e-6f);
    EXPECT_FLOAT_EQ (detector.getRatio(), 10.0f);

    // -60..0 dB over the knob's range.
    EXPECT_NEAR (SibilanceDetector::thresholdForMicPos (0.0f), 0.001f, 1e-8f);
    EXPECT_FLOAT_EQ (SibilanceDetector::thresholdForMicPos (1.0f), 1.0f);
    EXPECT_NEAR (SibilanceDetector::thresholdForMicPos (0.75f), 0.1778279f, 1e-6f);
}

TEST (SibilanceDetector, CoefficientsAt44100And48000)
{
    struct Case
    {
        double rate;
        float attack, release;
    };

    // 48 kHz values as published for the 2 ms / 30 ms time constants; 44.1 kHz from 1 - e^(-1 / (t fs)).
    const Case cases[] = { { 48000.0, 0.010363f, 0.000694f }, { 44100.0, 0.0112745f, 0.000755573f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SibilanceDetector detector;
        // Neither setMicPos nor process is called here, so prepare alone has to leave the finished
        // coefficients in place.
        detector.prepare (c.rate, 512);

        EXPECT_NEAR (detector.getAttackCoefficient(), c.attack, 1e-6f);
        EXPECT_NEAR (detector.getReleaseCoefficient(), c.release, 1e-6f);

        // Band-pass, 6 kHz, Q 4: bilinear design with unity gain at the centre.
        const auto k = std::tan (pi * 6000.0 / c.rate);
        const auto norm = 1 / (1 + k / 4 + k * k);
        // Order is b0, b1, b2, a1, a2, already divided by a0, which is why five values are
        // expected. The bare 4 is the Q.
        const double expected[] = { k / 4 * norm, 0.0, -k / 4 * norm, 2 * (k * k - 1) * norm, (1 - k / 4 + k * k) * norm };
        const auto& coefficients = detector.getBandCoefficients();
        ASSERT_EQ (coefficients.coefficients.size(), 5);

        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (coefficients.coefficients[i], expected[i], 1e-6) << "coefficient " << i;

        EXPECT_NEAR (coefficients.getMagnitudeForFrequency (6000.0, c.rate), 1.0, 1e-4);
    }
}

TEST (SibilanceDetector, MatchesReferenceIncludingBlocksLongerThanPrepared)
{
    constexpr double rate = 48000.0;
    constexpr size_t length = 20000;
    const float threshold = SibilanceDetector::thresholdForMicPos (0.4f);

    // Voice: vowel, then a sibilant burst, then silence (the release path).
    auto voice = vowel (length, rate);
    const auto burst = bandNoise (6000, 6000, rate, 0.2, 7);

    // The burst replaces the vowel here and is not added to it, so samples 6000 to 11999 hold
    // noise only.
    for (size_t i = 0; i < 6000; ++i)
        voice[6000 + i] = burst[i];

    // The remaining 8000 samples are about 167 ms, more than five release time constants, so the
    // gain has time to climb back.
    std::fill (voice.begin() + 12000, voice.end(), 0.0f);

    std::vector<std::vector<float>> actual { sine (length, 220, rate, 0.4), sine (length, 330, rate, 0.3) };
    // Copied before any processing, so detector and model start from the same talkbox.
    auto expected = actual;

    SibilanceDetector detector;
    detector.prepare (rate, 256);
    detector.setMicPos (0.4f);
    ReferenceDetector reference (rate, threshold);

    // Includes blocks of 1, of exactly the prepared size and longer than it (done in pieces).
    const size_t blockSizes[] = { 256, 1, 700, 255, 1500, 3 };
    size_t start = 0;

    for (int block = 0; start < length; ++block)
    {
        // The last block is clipped to what is left: seven rounds of the six sizes cover 19005
        // samples, three more blocks 957, and the final one shrinks from 255 to 38.
        const auto n = std::min (blockSizes[block % 6], length - start);
        runBlock (detector, actual, voice, start, n);
        reference.process (expected, voice, start, n);
        start += n;
    }

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < length; ++i)
            ASSERT_NEAR (actual[c][i], expected[c][i], 2e-4f) << "channel " << c << " sample " << i;

    EXPECT_NEAR (detector.getGain(), reference.gain, 1e-4);
}

TEST (SibilanceDetector, SibilantBurstReachesOutputAtTheMicPosLevel)
{
    constexpr double rate = 48000.0;
    constexpr size_t length = 9600, burstStart = 2400;
    const auto talkbox = sine (length, 300, rate, 0.3);

    // Burst level relative to the threshold that micPos sets: well below, just above, well above.
    struct Case
    {
        float micPos;
        double burstDbOverThreshold;
        double minShare, maxShare;
    };

    // A share range of 0 to 0 selects the exact pass-through check below. The +20 dB rows bracket
    // the 0.87 that the ratio curve gives at ten times the threshold.
    const Case cases[] = {
        { 0.25f, -20.0, 0.0, 0.0 }, { 0.5f, -20.0, 0.0, 0.0 }, { 0.75f, -20.0, 0.0, 0.0 },
        { 0.25f, 20.0, 0.75, 0.95 }, { 0.5f, 20.0, 0.75, 0.95 }, { 0.75f, 20.0, 0.75, 0.95 },
        { 1.0f, -12.0, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "micPos " << c.micPos << ", burst " << c.burstDbOverThreshold << " dB");
        const auto threshold = SibilanceDetector::thresholdForMicPos (c.micPos);
        // Decibels to amplitude: micPos 0.25 means a threshold of 0.00562, so +20 dB gives a burst
        // of 0.0562 RMS.
        const auto rms = threshold * std::pow (10.0, c.burstDbOverThreshold / 20);
        std::vector<float> voice (length, 0.0f);
        const auto burst = bandNoise (length - burstStart, 6000, rate, rms, 11);
        std::copy (burst.begin(), burst.end(), voice.begin() + burstStart);

        SibilanceDetector detector;
        detector.prepare (rate, 512);
        detector.setMicPos (c.micPos);
        std::vector<std::vector<float>> out { talkbox, talkbox };

        for (size_t start = 0; start < length; start += 480)
            runBlock (detector, out, voice, start, std::min<size_t> (480, length - start));

        // Only the last 50 ms are measured. The burst has then been running for 100 ms, over three
        // release time constants, so the fade-in does not pull the share down.
        const auto share = voiceShare (out[0], talkbox, voice, length - 2400, length);

        if (c.maxShare == 0.0)
        {
            // Below the threshold the talkbox passes untouched, sample for sample.
            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ (out[0][i], talkbox[i]);
        }
        else
        {
            EXPECT_GE (share, c.minShare);
            EXPECT_LE (share, c.maxShare);

            // In the steady burst the talkbox share follows the ratio-10 curve at the envelope level.
            const auto curve = std::pow (detector.getEnvelope() / threshold, -0.9);
            // The talkbox share is the gain itself. The envelope is a single reading after the
            // last sample while the share averages 2400 samples, hence the wide tolerance.
            EXPECT_NEAR (1.0 - share, curve, 0.05);
        }

        EXPECT_EQ (out[0], out[1]);
    }

    // The same burst level blends further in as micPos lowers the threshold.
    double previous = -1;

    for (auto micPos : { 1.0f, 0.5f, 0.35f, 0.2f, 0.0f })
    {
        std::vector<float> voice (length, 0.0f);
        const auto burst = bandNoise (length - burstStart, 6000, rate, 0.05, 12);
        std::copy (burst.begin(), burst.end(), voice.begin() + burstStart);
        SibilanceDetector detector;
        detector.prepare (rate, 512);
        detector.setMicPos (micPos);
        std::vector<std::vector<float>> out { talkbox };
        runBlock (detector, out, voice, 0, 512);
        runBlock (detector, out, voice, 512, length - 512);
        const auto share = voiceShare (out[0], talkbox, voice, length - 2400, length);
        EXPECT_GT (share, previous) << "micPos " << micPos;
        previous = share;
    }
}

TEST (SibilanceDetector, VowelWithoutSibilanceDoesNotTrigger)
{
    constexpr double rate = 48000.0;
    constexpr size_t length = 24000;
    const auto talkbox = sine (length, 300, rate, 0.3);
    const auto sung = vowel (length, rate);

    // Same threshold (-30 dB) for both: the vowel stays out, a sibilant of the vowel's level comes in.
    double rms = 0;

    for (auto v : sung)
        rms += (double) v * v;

    // The noise is generated at the vowel's own RMS, so only the spectrum can explain a different
    // outcome.
    rms = std::sqrt (rms / (double) length);

    for (const bool sibilant : { false, true })
    {
        SCOPED_TRACE (sibilant ? "sibilant" : "vowel");
        const auto voice = sibilant ? bandNoise (length, 6000, rate, rms, 5) : sung;
        SibilanceDetector detector;
        detector.prepare (rate, 512);
        detector.setMicPos (0.5f);
        std::vector<std::vector<float>> out { talkbox };

        for (size_t start = 0; start < length; start += 512)
            runBlock (detector, out, voice, start, std::min<size_t> (512, length - start));

        // Skips the first 100 ms, where envelope and gain are still settling.
        const auto share = voiceShare (out[0], talkbox, voice, 4800, length);

        if (sibilant)
            EXPECT_GT (share, 0.5);
        else
            EXPECT_LT (share, 0.01);
    }
}

TEST (SibilanceDetector, RebuildClearsBandStateOnlyAndZeroBlockConsumesIt)
{
    constexpr double rate = 48000.0;
    const auto voice = bandNoise (4096, 6000, rate, 0.3, 3);
    SibilanceDetector detector;
    detector.prepare (rate, 512);
    detector.setMicPos (0.0f);
    std::vector<std::vector<float>> out { std::vector<float> (4096, 0.0f) };
    runBlock (detector, out, voice, 0, 2048);

    const auto envelope = detector.getEnvelope();
    const auto gain = detector.getGain();
    // Both values must be far from their resting points of 0 and 1, or a rebuild that wrongly
    // reset them would go unnoticed below.
    ASSERT_GT (envelope, 0.01f);
    ASSERT_LT (gain, 0.5f);

    // Any parameter change requests a rebuild; an empty block takes it and changes nothing else.
    detector.setMicPos (0.0f);
    juce::AudioBuffer<float> empty (1, 0);
    detector.process (empty, voice.data(), 0);
    EXPECT_FALSE (detector.isRebuildPending());
    EXPECT_EQ (detector.getEnvelope(), envelope);
    EXPECT_EQ (detector.getGain(), gain);

    // The band-pass restarts from silence: the next band sample is b0 x alone.
    const auto b0 = detector.getBandCoefficients().coefficients[0];
    const auto a = std::abs (b0 * voice[2048]);
    // Repeats the envelope's own choice between attack and release. Leftover filter state would
    // add to b0 * x and shift the expected value.
    const auto c = a > envelope ? detector.getAttackCoefficient() : detector.getReleaseCoefficient();
    std::vector<std::vector<float>> next { std::vector<float> (4096, 0.0f) };
    runBlock (detector, next, voice, 2048, 1);
    EXPECT_FLOAT_EQ (detector.getEnvelope(), envelope + (a - envelope) * c);
}

TEST (SibilanceDetector, MonoMatchesEachStereoChannelAndNoChannelsIsSafe)
{
    constexpr double rate = 44100.0;
    const auto voice = bandNoise (4410, 6000, rate, 0.2, 9);
    const auto talkbox = sine (4410, 440, rate, 0.5);

    SibilanceDetector mono, stereo, none;

    for (auto* d : { &mono, &stereo, &none })
    {
        d->prepare (rate, 441);
        d->setMicPos (0.3f);
    }

    std::vector<std::vector<float>> monoOut { talkbox }, stereoOut { talkbox, talkbox }, noneOut;

    for (size_t start = 0; start < 4410; start += 441)
    {
        // All three detectors hear the same voice, and the gain comes from the voice only, so mono
        // and stereo must agree bit for bit.
        runBlock (mono, monoOut, voice, start, 441);
        runBlock (stereo, stereoOut, voice, start, 441);
        juce::AudioBuffer<float> empty (0, 441);
        none.process (empty, voice.data() + start, 441);
    }

    EXPECT_EQ (monoOut[0], stereoOut[0]);
    EXPECT_EQ (monoOut[0], stereoOut[1]);
    // Guards the two equalities above, which would also hold if the detector did nothing.
    EXPECT_NE (monoOut[0], talkbox);
}

TEST (SibilanceDetector, StableAndFiniteFrom8To192kHz)
{
    const double rates[] = { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };

    for (auto rate : rates)
    {
        SCOPED_TRACE (rate);
        SibilanceDetector detector;
        detector.prepare (rate, 512);
        detector.setMicPos (0.0f);

        // Poles strictly inside the unit circle (6 kHz sits at or above Nyquist at 12 kHz and below).
        const auto& c = detector.getBandCoefficients().coefficients;
        ASSERT_EQ (c.size(), 5);
        EXPECT_LT (c[4], 1.0f);
        EXPECT_LT (std::abs (c[3]), 1.0f + c[4]);

        // Full-scale noise, with the sibilance band where the rate allows it.
        const auto voice = whiteNoise (48000, 0.5, 21);
        std::vector<std::vector<float>> out { sine (48000, 200, rate, 0.5), sine (48000, 300, rate, 0.5) };

        for (size_t start = 0; start < 48000; start += 512)
            runBlock (detector, out, voice, start, std::min<size_t> (512, 48000 - start));

        for (const auto& channel : out)
            for (auto s : channel)
                ASSERT_TRUE (std::isfinite (s) && std::abs (s) < 4.0f);

        EXPECT_TRUE (std::isfinite (detector.getEnvelope()));
        // A gain below 1 shows that the voice was detected at this rate, so the checks above did
        // not just see the talkbox passing through.
        EXPECT_LT (detector.getGain(), 1.0f);
    }
}

TEST (SibilanceDetector, RecoversFromNonFiniteVoice)
{
    SibilanceDetector detector;
    detector.prepare (48000.0, 256);
    detector.setMicPos (0.5f);
    auto voice = bandNoise (512, 6000, 48000.0, 0.1, 4);
    // In a plain recursive filter an infinity turns into NaN in the delay states and stays there
    // for good, so later finite input alone would not clear it.
    voice[10] = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> out { std::vector<float> (512, 0.1f) };
    runBlock (detector, out, voice, 0, 256);
    runBlock (detector, out, voice, 256, 256);

    // Only the second block is checked; the block that contains the infinity may itself hold
    // non-finite output.
    for (size_t i = 256; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (out[0][i]));
}

TEST (SibilanceDetector, NoAllocationPerBlockWithRebuilds)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    SibilanceDetector detector;
    detector.prepare (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    const auto voice = bandNoise (512, 6000, 48000.0, 0.1, 8);
    buffer.clear();
    // Preparation, buffers and one first block all come before the counter is created, so one-time
    // allocations are not counted.
    detector.process (buffer, voice.data(), 512);

    AllocationCounter counter;

    for (int block = 0; block < 200; ++block)
    {
        detector.setMicPos ((float) (block % 10) / 10.0f); // every block redesigns the band-pass
        detector.process (buffer, voice.data(), 512);
    }

    EXPECT_EQ (counter.count(), 0u);
}
