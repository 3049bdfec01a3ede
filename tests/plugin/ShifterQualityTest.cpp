#include "plugin/PitchShifterStage.h"
#include "support/ProcessorHarness.h"
#include "support/ShifterProbe.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// How the pitch and formant shifter stage sounds, against what a user relies on:
// the formant knob alone moves the envelope, a shift keeps the voice's envelope as
// well as the library's own formant-preserving shift does, and a lead line keeps
// its level when the pitch knob moves. Runs against every Rubber Band version the
// project is built with.

using namespace ShifterProbe;

/** Formant 0 keeps the voice's envelope where it is at every pitch, and formant
    +-12 moves it by an octave at every pitch: the envelope lies near where the
    formant knob alone puts it, and far from where it would be had it moved with the
    pitch. Two octaves down the shifter's envelope estimate blurs the formants, so
    there it only has to lie nearer the right place than the wrong one. */
TEST (ShifterQuality, FormantKnobAloneMovesTheEnvelopeAtEveryPitch)
{
    constexpr double rate = 48000.0;
    constexpr double f0 = 150.0;
    const auto voice = voiceLike (rate, (long) (2.0 * rate), 3, f0, vowelA);
    const auto shift = stageShift (rate);

    for (const double formant : { 0.0, 12.0, -12.0 })
        for (const double pitch : { -24.0, -12.0, -7.0, 0.0, 7.0, 12.0, 24.0 })
        {
            const double p = std::exp2 (pitch / 12.0), f = std::exp2 (formant / 12.0);
            const auto out = shift (voice, p, f);
            const double right = envelopeDistanceDb (out, rate, f0 * p, vowelA, f);
            const double wrong = envelopeDistanceDb (out, rate, f0 * p, vowelA, f * p);
            const auto where = "pitch " + std::to_string (pitch) + ", formant " + std::to_string (formant);
            if (pitch == 0.0)
            {
                EXPECT_LT (right, formant == 0.0 ? 0.5 : 5.0) << where;
            }
            else if (std::abs (pitch) <= 12.0)
            {
                EXPECT_LT (right, 6.0) << where;
                EXPECT_LT (right + 4.0, wrong) << where;
            }
            else
            {
                EXPECT_LT (right, wrong) << where;
            }
        }
}

/** With formant 0, the envelope after a shift of +-7 or +-12 semitones lies as near
    its place as after the library's own real-time formant-preserving shift on the
    same stretcher, within half a decibel (mean over three vowels and three voice
    pitches). */
TEST (ShifterQuality, EnvelopeStaysAsNearItsPlaceAsWithTheLibrarysOwnFormantPreservingShift)
{
    constexpr double rate = 48000.0;
    for (const double pitch : sanitizedBuild ? std::vector<double> { 12.0, -12.0 } : std::vector<double> { 7.0, -7.0, 12.0, -12.0 })
    {
        const double ours = meanEnvelopeDistanceDb (stageShift (rate), rate, { pitch, 0.0 });
        const double library = meanEnvelopeDistanceDb (libraryShift (rate), rate, { pitch, 0.0 });
        EXPECT_LE (ours, library + 0.5) << "pitch " << pitch;
        std::printf ("pitch %+.0f: envelope distance %.2f dB, the library's own shift %.2f dB\n", pitch, ours, library);
    }
}

/** A lead line keeps its loudness when the pitch knob moves: a note's level at
    +-12 semitones is within 3 dB of the same note unshifted, from A2 to F5, through
    the whole plug-in with a noise voice (where the shifter's envelope estimate
    alone loses up to 20 dB on the high notes). */
TEST (ShifterQuality, ShiftedNotesKeepTheirLevelThroughThePlugIn)
{
    constexpr double rate = 48000.0;
    const int length = (int) (2.5 * rate);
    std::vector<float> noise ((size_t) length);
    juce::Random random (5);
    for (auto& v : noise)
        v = 0.3f * (2.0f * random.nextFloat() - 1.0f);

    const auto levelDb = [&] (int note, double pitch)
    {
        ProcessorHarness h;
        h.prepare (rate, 512);
        h.set ("pitch", (float) pitch);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        const auto out = h.render (noise, midi, 512);
        // A second of the held note, well after the latency.
        return 20.0 * std::log10 (SignalAnalysis::rms (out.getReadPointer (0) + (int) rate, (int) rate) + 1.0e-12);
    };

    for (const int note : { 45, 57, 69, 73, 77 }) // A2, A3, A4, C#5, F5
    {
        const double unshifted = levelDb (note, 0.0);
        ASSERT_GT (unshifted, -40.0) << "note " << note << " is heard";
        for (const double pitch : { 12.0, -12.0 })
            EXPECT_NEAR (levelDb (note, pitch), unshifted, 3.0) << "note " << note << " at " << pitch;
    }
}
