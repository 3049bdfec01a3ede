#include "plugin/PitchShifterStage.h"
#include "support/ProcessorHarness.h"
#include "support/ShiftLevelProbe.h"
#include "support/ShifterProbe.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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

namespace
{
/** The bundled demo's spoken phrase (espeak-ng), its first 2.5 seconds: "Talk to me,
    talk to me." with the pause after it. */
ShiftLevelProbe::Voice spokenPhrase()
{
    return ShiftLevelProbe::spokenPhrase (juce::File (ZORVEL_SOURCE_DIR "/demo/voice.wav"), 2.5);
}

ShiftLevelProbe::Setup setup (int note, double pitch, double formant, bool matching)
{
    ShiftLevelProbe::Setup s;
    s.note = note;
    s.pitch = pitch;
    s.formant = formant;
    s.matching = matching;
    return s;
}

double loudLevelDb (const std::vector<double>& powers)
{
    return ShiftLevelProbe::gatedLevelDb (powers, ShiftLevelProbe::loudFrames (powers));
}
} // namespace

/** At pitch 0 and formant 0 the shifter keeps the level, and the level matching
    changes nothing a user can hear: for a spoken phrase, noise bursts of 12 ms and a
    6 Hz tremolo on a held A3, every 10 ms frame (1st to 99th percentile of those
    within 40 dB of the loudest) within 0.5 dB of the same plug-in with the matching
    off, and each syllable's first 40 ms within 1 dB. */
TEST (ShifterQuality, AtPitchZeroTheLevelMatchingIsTransparent)
{
    using namespace ShiftLevelProbe;
    const auto spoken = spokenPhrase();
    const std::pair<const char*, Voice> voices[] = { { "spoken phrase", spoken },
                                                     { "noise bursts", { noiseBursts (48000.0, 1.5, 12.0, 100.0, 3), 48000.0 } },
                                                     { "tremolo", { tremolo (48000.0, 1.5, 6.0, 4), 48000.0 } } };
    for (const auto& [name, voice] : voices)
    {
        const auto on = render (voice, setup (57, 0.0, 0.0, true)), off = render (voice, setup (57, 0.0, 0.0, false));
        const auto offPowers = framePowers (off.output, voice.sampleRate);
        const auto d = differencesDb (framePowers (on.output, voice.sampleRate), offPowers, loudFrames (offPowers));
        ASSERT_GT (d.size(), 50u) << name;
        EXPECT_NEAR (percentile (d, 1), 0.0, 0.5) << name;
        EXPECT_NEAR (percentile (d, 99), 0.0, 0.5) << name;
        if (voice.samples.size() == spoken.samples.size())
        {
            const auto onsets = voiceOnsets (voice.samples, voice.sampleRate);
            ASSERT_GE (onsets.size(), 4u);
            const auto a = syllableLevels (on.output, onsets, on.latency, voice.sampleRate);
            const auto b = syllableLevels (off.output, onsets, off.latency, voice.sampleRate);
            for (size_t k = 0; k < onsets.size(); ++k)
                EXPECT_NEAR (a.attack[k], b.attack[k], 1.0) << "syllable at " << onsets[k];
        }
    }
}

/** Shifted an octave, a buzz's syllables on a held C6 start as they do through the
    shifter alone: each syllable's first 40 ms lie no more than 1 dB further below
    its sustain than with the matching off (the mean over the syllables after the
    first, and each of them within 2 dB). */
TEST (ShifterQuality, ShiftedAttacksAreNoSofterThanTheShiftersOwn)
{
    using namespace ShiftLevelProbe;
    const auto syllables = buzzSyllables (48000.0, 6, 250.0, 150.0);
    const Voice voice { syllables.samples, 48000.0 };
    for (const double pitch : { 12.0, -12.0 })
    {
        const auto on = render (voice, setup (84, pitch, 0.0, true)), off = render (voice, setup (84, pitch, 0.0, false));
        const auto a = syllableLevels (on.output, syllables.onsets, on.latency, voice.sampleRate);
        const auto b = syllableLevels (off.output, syllables.onsets, off.latency, voice.sampleRate);
        double mean = 0.0;
        for (size_t k = 1; k < syllables.onsets.size(); ++k)
        {
            const auto deeper = (b.attack[k] - b.sustain[k]) - (a.attack[k] - a.sustain[k]);
            EXPECT_LT (deeper, 2.0) << "pitch " << pitch << ", syllable " << k;
            mean += deeper / double (syllables.onsets.size() - 1);
        }
        EXPECT_LT (mean, 1.0) << "pitch " << pitch;
    }
}

/** A spoken phrase over a microphone's noise floor (-50 dBFS rms), on held notes
    from A2 to F5 shifted by an octave in pitch or in formant, where the shifter
    alone loses up to 30 dB on the high notes: the level (power mean over the 10 ms
    frames within 40 dB of the loudest) within 3 dB of pitch 0; the gaps between
    the words no louder against the words than with the matching off, +3 dB (the
    noise is not pumped up); and the level's wander against pitch 0 (the standard
    deviation of the 10 ms differences) no more than with the matching off, +1 dB. */
TEST (ShifterQuality, SpokenPhraseKeepsItsLevelItsGapsAndItsDynamicsOnEveryNote)
{
    using namespace ShiftLevelProbe;
    const auto clean = spokenPhrase();
    const auto voice = withNoiseFloor (clean, -50.0, 8);
    struct Shift
    {
        const char* name;
        double pitch, formant;
    };
    const auto shifts = sanitizedBuild ? std::vector<Shift> { { "pitch +12", 12.0, 0.0 }, { "formant -12", 0.0, -12.0 } }
                                       : std::vector<Shift> { { "pitch +12", 12.0, 0.0 }, { "pitch -12", -12.0, 0.0 },
                                                              { "formant +12", 0.0, 12.0 }, { "formant -12", 0.0, -12.0 } };
    const auto notes = sanitizedBuild ? std::vector<int> { 57, 77 } : std::vector<int> { 45, 57, 69, 73, 77 }; // A2, A3, A4, C#5, F5

    for (const auto note : notes)
    {
        const auto zero = render (voice, setup (note, 0.0, 0.0, true));
        const auto zeroPowers = framePowers (zero.output, voice.sampleRate);
        const auto zeroLevel = loudLevelDb (zeroPowers);
        ASSERT_GT (zeroLevel, -40.0) << "note " << note << " is heard";
        const auto gaps = gapFrames (clean.samples, clean.sampleRate, zero.latency, zeroPowers.size());
        ASSERT_GT (std::count (gaps.begin(), gaps.end(), true), 20) << "the phrase has gaps";
        const auto gapsZero = gatedLevelDb (zeroPowers, gaps) - zeroLevel;
        auto voiced = loudFrames (zeroPowers);
        std::fill (voiced.begin(), voiced.begin() + std::min<long> (30, (long) voiced.size()), false); // before the first word is through

        for (const auto& shift : shifts)
        {
            const auto where = "note " + std::to_string (note) + ", " + shift.name;
            const auto on = framePowers (render (voice, setup (note, shift.pitch, shift.formant, true)).output, voice.sampleRate);
            const auto off = framePowers (render (voice, setup (note, shift.pitch, shift.formant, false)).output, voice.sampleRate);

            EXPECT_NEAR (loudLevelDb (on), zeroLevel, 3.0) << where;

            const auto gapsOn = gatedLevelDb (on, gaps) - loudLevelDb (on);
            const auto gapsOff = gatedLevelDb (off, gaps) - loudLevelDb (off);
            EXPECT_LE (gapsOn, std::max (gapsOff, gapsZero) + 3.0) << where << ": off " << gapsOff << ", pitch 0 " << gapsZero;

            const auto wanderOn = standardDeviation (differencesDb (on, zeroPowers, voiced));
            const auto wanderOff = standardDeviation (differencesDb (off, zeroPowers, voiced));
            EXPECT_LE (wanderOn, wanderOff + 1.0) << where;
        }
    }
}

/** The pitch knob jumps while a note is held and a voice plays (a spoken phrase, then
    steady noise, on F5, where the shifter alone loses up to 30 dB at +12): in the
    second after the jump the output is never more than 3 dB above both the plug-in
    at the old setting throughout and at the new one (10 ms frames) for more than 20 ms. */
TEST (ShifterQuality, KnobJumpsOnAHeldNoteDoNotBlast)
{
    using namespace ShiftLevelProbe;
    const std::pair<const char*, Voice> voices[] = { { "spoken phrase", spokenPhrase() },
                                                     { "steady noise", { steadyNoise (48000.0, 2.0, 5), 48000.0 } } };
    for (const auto& [name, voice] : voices)
        for (const auto& [from, to] : { std::pair { 12.0, 0.0 }, std::pair { 0.0, 12.0 } })
        {
            if (sanitizedBuild && (from == 0.0 || voice.samples.size() != voices[0].second.samples.size()))
                continue;
            auto jumping = setup (77, from, 0.0, true);
            jumping.jumpSeconds = 0.7; // within "me", the second word
            jumping.jumpPitch = to;
            const auto jump = framePowers (render (voice, jumping).output, voice.sampleRate);
            const auto before = framePowers (render (voice, setup (77, from, 0.0, true)).output, voice.sampleRate);
            auto louder = framePowers (render (voice, setup (77, to, 0.0, true)).output, voice.sampleRate);
            const auto gate = loudFrames (louder);
            for (size_t i = 0; i < louder.size(); ++i)
                louder[i] = std::max (louder[i], before[i]);
            EXPECT_LE (msAbove (jump, louder, gate, 3.0, 70, 170), 20.0) << name << ", " << from << " to " << to;
        }
}

/** A finite but huge sample (1e10) or a NaN reaches the stage (as from a plug-in
    before this one in a host's chain) while the real shifter runs at pitch 0 and +12:
    once the shifter's own ringing after it has died away (some 80 ms), the output is
    as without it. */
TEST (ShifterQuality, AHugeSampleLeavesTheLevelRightAfterIt)
{
    constexpr double rate = 48000.0;
    std::vector<float> clean ((size_t) (1.5 * rate));
    for (size_t i = 0; i < clean.size(); ++i)
    {
        double v = 0.0;
        for (int h = 1; h < 12; ++h)
            v += 0.05 / h * std::sin (6.283185307179586 * 700.0 * h * double (i) / rate);
        clean[i] = (float) v;
    }
    for (const float bad : { 1.0e10f, std::numeric_limits<float>::quiet_NaN() })
        for (const double pitch : { 0.0, 12.0 })
        {
            auto input = clean;
            input[(size_t) (0.5 * rate)] = bad;
            const auto knobs = [pitch] (long) { return Knobs { pitch, 0.0 }; };
            Stage withIt, without;
            withIt.prepare (rate, 512);
            without.prepare (rate, 512);
            const auto a = run (withIt, input, knobs, fixedBlocks (512)), b = run (without, clean, knobs, fixedBlocks (512));
            const auto from = (long) (0.65 * rate) + withIt.getLatency();
            EXPECT_NEAR (ShiftLevelProbe::levelDb (a, from, (long) rate), ShiftLevelProbe::levelDb (b, from, (long) rate), 0.2)
                << bad << " at pitch " << pitch;
        }
}
