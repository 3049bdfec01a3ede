/*
 * Makes the test voices and reduces their renders to a few level figures. make() supplies the
 * input together with a noise-free copy, and measure() cuts the renders into frames of equal
 * length and compares them index by index. The frames that count are chosen from the pitch 0
 * render, so a fault in the shifted one cannot change the selection.
 */
#include "InnerLevelProbe.h"

#include "LeadLineProbe.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace InnerLevelProbe
{
namespace
{
double db (double power)
{
    // The small offset puts silence at -300 dB instead of minus infinity, so differences of levels
    // stay finite.
    return 10.0 * std::log10 (power + 1.0e-30);
}

/** Mean power of each frame of frameSeconds of `signal`. */
std::vector<double> powers (const std::vector<float>& signal, double sampleRate, double frameSeconds)
{
    // At 48 kHz, 5 ms is 240 samples. A frame has at least one sample, so the loop advances, and
    // an incomplete frame at the end is dropped.
    const auto frame = std::max (1L, std::lround (frameSeconds * sampleRate));
    std::vector<double> p;
    for (long start = 0; start + frame <= (long) signal.size(); start += frame)
        p.push_back (ShiftLevelProbe::meanPower (signal, start, frame));
    return p;
}
} // namespace

const char* nameOf (VoiceKind kind)
{
    switch (kind)
    {
        case VoiceKind::sibilants: return "sibilant phrase";
        case VoiceKind::demo: return "demo phrase";
        case VoiceKind::vowelBursts: return "vowel, noise bursts";
    }
    return "";
}

TestVoice make (VoiceKind kind, double sampleRate, double seconds)
{
    TestVoice v;
    if (kind == VoiceKind::vowelBursts)
    {
        v.heard = LeadLineProbe::vowelWithNoiseBursts (sampleRate, seconds > 0.0 ? seconds : 4.0);
        v.clean = v.heard;
        return v;
    }
    const juce::File wav (kind == VoiceKind::sibilants ? ZORVEL_SOURCE_DIR "/tests/data/sibilants.wav" : ZORVEL_SOURCE_DIR "/demo/voice.wav");
    v.clean = LeadLineProbe::spokenPhraseAt (wav, sampleRate, seconds);
    v.heard = ShiftLevelProbe::withNoiseFloor (v.clean, -50.0, 8);
    v.hasGaps = true;
    return v;
}

Figures measure (const Rendered& shifted, const Rendered& zero, const Rendered* off, const TestVoice& voice)
{
    const auto rate = voice.heard.sampleRate;
    Figures f;

    // Frame by frame, 5 ms.
    {
        const auto a = powers (shifted.output, rate, 0.005), z = powers (zero.output, rate, 0.005);
        // Without a render with the matching off, z stands in for it and the maximum below is just
        // z. A given one must have at least as many frames as are compared.
        const auto o = off != nullptr ? powers (off->output, rate, 0.005) : z;
        const auto gate = ShiftLevelProbe::loudFrames (z, 30.0), loud = ShiftLevelProbe::loudFrames (z, 20.0);
        long gated = 0, over = 0;
        double loudShifted = 0.0, loudZero = 0.0;
        for (size_t i = 0; i < std::min (a.size(), z.size()); ++i)
        {
            // This has its own test before the gate's continue. Powers are added up, not decibels,
            // so the louder frames weigh more in loudMean.
            if (loud[i])
            {
                loudShifted += a[i];
                loudZero += z[i];
            }
            if (! gate[i])
                continue;
            // A frame at -20 dB against -30 dB at pitch 0 and -24 dB with the matching off is 4 dB
            // over, and so does not count towards over6.
            const auto d = db (a[i]) - db (std::max (z[i], o[i]));
            ++gated;
            over += d > 6.0;
            f.worst = std::max (f.worst, d);
        }
        f.over6 = gated > 0 ? double (over) / double (gated) : 0.0;
        f.loudMean = db (loudShifted) - db (loudZero);
    }

    // 10 ms frames: the wander and the gaps.
    const auto a = powers (shifted.output, rate, 0.01), z = powers (zero.output, rate, 0.01);
    auto gate = ShiftLevelProbe::loudFrames (z, 40.0);
    // Fifty frames of 10 ms are the first 0.5 s. The minimum keeps the fill inside a shorter
    // render.
    std::fill (gate.begin(), gate.begin() + std::min<long> (50, (long) gate.size()), false);
    f.wander = ShiftLevelProbe::standardDeviation (ShiftLevelProbe::differencesDb (a, z, gate));

    f.gaps = std::numeric_limits<double>::quiet_NaN();
    if (voice.hasGaps)
    {
        const auto gaps = ShiftLevelProbe::gapFrames (voice.clean.samples, rate, zero.latency, z.size());
        // With no gap frame found there is nothing to average, and the NaN set above remains.
        if (std::count (gaps.begin(), gaps.end(), true) > 0)
            f.gaps = ShiftLevelProbe::gatedLevelDb (a, gaps) - ShiftLevelProbe::gatedLevelDb (z, gaps);
    }
    return f;
}
} // namespace InnerLevelProbe
