#include "support/InnerLevelProbe.h"
#include "support/LeadLineProbe.h"
#include "support/ShifterProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// Inside a held note the shifter loses the note's vowels (up to 35 dB on high
// notes) much more than a consonant, a burst of noise or the noise floor between
// words, so a gain that is right for the vowels would lift everything else with
// them. Each case is a voice held on a note at a knob setting through the whole
// plug-in, measured frame by frame (5 ms) against the same note at pitch 0 and
// against the shifter's own output, once rendered and measured in every way asked.

using namespace InnerLevelProbe;

namespace
{
struct Case
{
    double rate;
    VoiceKind kind;
    int note;
    LeadLineProbe::Setting setting;
};

/** At 48 kHz every voice on A4 and F5 at every shifted setting; at 44.1 and 96 kHz
    the sibilant phrase and the vowel with noise bursts on F5 an octave up and at
    formant -12. The sanitizer builds take the last two at 48 kHz. */
std::vector<Case> cases()
{
    const auto& s = LeadLineProbe::shiftedSettings;
    std::vector<Case> all;
    const auto some = [&] (double rate)
    {
        for (const auto kind : { VoiceKind::sibilants, VoiceKind::vowelBursts })
            for (const auto& setting : { s[0], s[5] })
                all.push_back ({ rate, kind, 77, setting });
    };
    if (ShifterProbe::sanitizedBuild)
    {
        some (48000.0);
        return all;
    }
    for (const auto kind : { VoiceKind::sibilants, VoiceKind::demo, VoiceKind::vowelBursts })
        for (const auto note : { 69, 77 })
            for (const auto& setting : s)
                all.push_back ({ 48000.0, kind, note, setting });
    some (44100.0);
    some (96000.0);
    return all;
}
} // namespace

/** No sound inside a note comes out louder than at pitch 0: of the 5 ms frames
    within 30 dB of the loudest at pitch 0, at most 1 % more than 6 dB over the
    louder of the frame at pitch 0 and with the matching off, and none more than
    10 dB. Speech keeps its balance: the loud frames (within 20 dB of the loudest)
    within 2 dB of pitch 0 as a power mean, the gaps between words at most 6 dB
    louder than at pitch 0. The level's wander against pitch 0 (10 ms frames) is
    never more than 0.5 dB above the shifter's own, and where the shifter alone
    wanders by 5 dB or more (a phrase whose sounds it loses very differently) at most
    three quarters of it. (One gain per note once lifted consonants and noise with
    the vowels: frames up to 20 dB over pitch 0, 10 to 45 % of them more than 6 dB
    over on high notes, the gaps up to 11 dB louder, the loud frames up to 3.7 dB
    too quiet.) */
TEST (ShifterInsideANote, NoSoundComesOutLouderThanAtPitchZeroAndSpeechKeepsItsBalance)
{
    double lastRate = 0.0;
    auto lastKind = VoiceKind::demo;
    int lastNote = -1;
    TestVoice voice;
    Rendered zero;
    for (const auto& c : cases())
    {
        if (c.rate != lastRate || c.kind != lastKind)
            voice = make (c.kind, c.rate, 2.5);
        ShiftLevelProbe::Setup setup;
        setup.note = c.note;
        if (c.rate != lastRate || c.kind != lastKind || c.note != lastNote)
            zero = ShiftLevelProbe::render (voice.heard, setup);
        lastRate = c.rate;
        lastKind = c.kind;
        lastNote = c.note;

        setup.pitch = c.setting.pitch;
        setup.formant = c.setting.formant;
        const auto on = ShiftLevelProbe::render (voice.heard, setup);
        setup.matching = false;
        const auto off = ShiftLevelProbe::render (voice.heard, setup);
        const auto a = measure (on, zero, &off, voice), b = measure (off, zero, nullptr, voice);
        const auto where = std::string (nameOf (c.kind)) + ", note " + std::to_string (c.note) + ", " + c.setting.name + ", "
                           + std::to_string ((int) c.rate) + " Hz";

        EXPECT_LE (a.over6, 0.01) << where;
        EXPECT_LE (a.worst, 10.0) << where;
        if (voice.hasGaps)
        {
            EXPECT_NEAR (a.loudMean, 0.0, 2.0) << where;
            EXPECT_LE (a.gaps, 6.0) << where << " (the shifter alone " << b.gaps << ")";
        }
        EXPECT_LE (a.wander, b.wander + 0.5) << where;
        if (b.wander >= 5.0)
        {
            EXPECT_LE (a.wander, 0.75 * b.wander) << where;
        }
    }
}
