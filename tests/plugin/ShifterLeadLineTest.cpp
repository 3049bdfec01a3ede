#include "plugin/PitchShifterStage.h"
#include "support/LeadLineProbe.h"
#include "support/ShifterProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

// A talkbox is played as a lead line: the pitch shifter's level matching through
// the whole plug-in, with the real shifter, on melodies of short notes that jump
// about, on held notes that follow one another, and on held low notes, against the
// same line at pitch 0 and against the shifter's own output. Every case is rendered
// once and measured in every way it is asked for; the sanitizer builds take a few.

using namespace LeadLineProbe;

namespace
{
enum class VoiceKind
{
    vowel,
    syllables,
    spoken
};

Voice voiceOf (VoiceKind kind, double rate, double seconds)
{
    if (kind == VoiceKind::vowel)
        return sungVowel (rate, seconds);
    if (kind == VoiceKind::syllables)
        return vowelSyllables (rate, seconds);
    return spokenPhraseAt (juce::File (ZORVEL_SOURCE_DIR "/demo/voice.wav"), rate, seconds);
}

std::string nameOf (VoiceKind kind)
{
    return kind == VoiceKind::vowel ? "sung vowel" : kind == VoiceKind::syllables ? "syllables" : "spoken phrase";
}

/** Lines to render: at 48 kHz every voice, articulation and setting; at 44.1 and
    96 kHz each voice in one articulation, and each setting with two of them. The
    sanitizer builds take 48 kHz, each voice once, an octave up and formant -12. */
struct LineCase
{
    double rate;
    VoiceKind kind;
    bool legato;
    std::vector<Setting> settings;
};

std::vector<LineCase> lineCases()
{
    const std::vector<Setting> every (std::begin (shiftedSettings), std::end (shiftedSettings));
    const std::vector<Setting> firstHalf { shiftedSettings[0], shiftedSettings[3], shiftedSettings[4] },
        secondHalf { shiftedSettings[1], shiftedSettings[2], shiftedSettings[5] };
    if (ShifterProbe::sanitizedBuild)
        return { { 48000.0, VoiceKind::vowel, true, { shiftedSettings[0], shiftedSettings[5] } },
                 { 48000.0, VoiceKind::syllables, false, { shiftedSettings[0], shiftedSettings[5] } },
                 { 48000.0, VoiceKind::spoken, false, { shiftedSettings[0], shiftedSettings[5] } } };
    std::vector<LineCase> cases;
    for (const auto kind : { VoiceKind::vowel, VoiceKind::syllables, VoiceKind::spoken })
        for (const bool legato : { false, true })
            cases.push_back ({ 48000.0, kind, legato, every });
    cases.push_back ({ 44100.0, VoiceKind::vowel, true, firstHalf });
    cases.push_back ({ 44100.0, VoiceKind::syllables, false, secondHalf });
    cases.push_back ({ 44100.0, VoiceKind::spoken, true, firstHalf });
    cases.push_back ({ 96000.0, VoiceKind::vowel, false, secondHalf });
    cases.push_back ({ 96000.0, VoiceKind::syllables, true, firstHalf });
    cases.push_back ({ 96000.0, VoiceKind::spoken, false, secondHalf });
    return cases;
}
} // namespace

/** Every note of a lead line keeps its level. Melodies of 150-500 ms notes that jump
    by up to 20 semitones over A2..F5, staccato and legato with a 40 ms glide, at
    44.1, 48 and 96 kHz and at +-12, +-24 and formant +-12, each note against the
    same note at pitch 0. On a sung vowel, steady or in syllables: the body of at
    least 95 % of the notes (from 120 ms after the note-on) within 3 dB, every one
    within 6 dB, and the whole note from 10 ms within 6 dB; no 10 ms frame of a
    note's first 150 ms more than 3 dB above the louder of it and the last note at
    pitch 0. On the spoken phrase, where what a word carries of the shifter's loss
    varies with its sound (a word whose end the shifter loses less or more of than
    its loud start): every note whose body is loud (within 20 dB of the phrase's
    loudest frame at pitch 0) within 6 dB, and their mean per line within 2 dB.
    (The matching once judged each moment against the input's peak, which fell 2 dB
    a second, and began no measurement at a note change: notes lay up to 35 dB off.) */
TEST (ShifterLeadLine, EveryNoteKeepsItsLevel)
{
    std::map<VoiceKind, int> within3, measured;
    for (const auto& line : lineCases())
    {
        const auto rate = line.rate;
        const auto voice = voiceOf (line.kind, rate, 3.2);
        Performance p;
        p.notes = melody (rate, double (voice.samples.size()) / rate, line.legato, 7u + (unsigned) line.kind);
        p.legato = line.legato;
        p.glideMs = line.legato ? 40.0 : 0.0;
        const auto zero = render (voice, p);
        ASSERT_GE (p.notes.size(), 6u);

        for (const auto& s : line.settings)
        {
            p.pitch = s.pitch;
            p.formant = s.formant;
            const auto levels = compareNotes (render (voice, p), zero, p.notes, rate);
            const auto where =
                nameOf (line.kind) + (line.legato ? ", legato, " : ", staccato, ") + s.name + ", " + std::to_string ((int) rate) + " Hz";

            double loudSum = 0.0;
            int loud = 0;
            for (size_t k = 0; k < levels.size(); ++k)
            {
                const auto& n = levels[k];
                const auto note = where + ", note " + std::to_string (k) + " (" + std::to_string (p.notes[k].number) + ")";
                if (line.kind == VoiceKind::spoken)
                {
                    if (std::isnan (n.body) || n.bodyAtZero < n.loudestAtZero - 20.0)
                        continue; // not loud: within 20 dB of the phrase's loudest frame at pitch 0
                    EXPECT_NEAR (n.body, 0.0, 6.0) << note;
                    loudSum += n.body;
                    ++loud;
                    continue;
                }
                EXPECT_LE (n.blast, 3.0) << note;
                if (! std::isnan (n.whole))
                {
                    EXPECT_NEAR (n.whole, 0.0, 6.0) << note;
                }
                if (std::isnan (n.body))
                    continue; // the body lies in the quiet between syllables
                EXPECT_NEAR (n.body, 0.0, 6.0) << note;
                within3[line.kind] += std::abs (n.body) <= 3.0;
                ++measured[line.kind];
            }
            if (line.kind == VoiceKind::spoken)
            {
                ASSERT_GE (loud, 3) << where;
                EXPECT_NEAR (loudSum / loud, 0.0, 2.0) << where;
            }
        }
    }

    for (const auto kind : { VoiceKind::vowel, VoiceKind::syllables })
    {
        ASSERT_GE (measured[kind], ShifterProbe::sanitizedBuild ? 10 : 100) << nameOf (kind);
        EXPECT_GE (within3[kind], 0.95 * measured[kind]) << nameOf (kind) << ": note bodies within 3 dB";
        std::printf ("%s: %d of %d note bodies within 3 dB of pitch 0\n", nameOf (kind).c_str(), within3[kind], measured[kind]);
    }
}

/** At pitch 0 and formant 0, where the shifter keeps the level, a lead line comes out
    bit for bit as with the matching off, note changes, glides and all. (The matching
    once followed the tiny differences the shifter makes even there: a line's samples
    differed by up to 1.2e-7.) */
TEST (ShifterLeadLine, AtPitchZeroALineIsTheShiftersOwnBitForBit)
{
    for (const auto kind : { VoiceKind::vowel, VoiceKind::spoken })
        for (const bool legato : { false, true })
        {
            const auto voice = voiceOf (kind, 48000.0, 2.5);
            Performance p;
            p.notes = melody (48000.0, double (voice.samples.size()) / 48000.0, legato, 3u);
            p.legato = legato;
            p.glideMs = legato ? 40.0 : 0.0;
            const auto on = render (voice, p);
            p.matching = false;
            const auto off = render (voice, p);
            ASSERT_EQ (on.output.size(), off.output.size());
            long differing = 0;
            for (size_t i = 0; i < on.output.size(); ++i)
                differing += on.output[i] != off.output[i];
            EXPECT_EQ (differing, 0) << nameOf (kind) << (legato ? ", legato" : ", staccato");
        }
}

/** A held note after another held note, in every wave shape, at an octave up and two
    octaves up (where the shifter loses up to 40 dB, and a low note after a high one
    loses next to nothing): the level from 150 ms after the change on lies within 2 dB
    of pitch 0, over 150-300, 300-600 and 600-1200 ms. (The gain once crept towards a
    new note over seconds: A4 after A3 at +12 lay 10 dB under at 50 ms, 7 dB under
    at 500 ms.) */
TEST (ShifterLeadLine, AHeldNoteAfterAnotherIsRightFrom150MsOn)
{
    constexpr double rate = 48000.0;
    const auto voice = sungVowel (rate, 2.0);
    const float shapes[] = { 0.0f, 0.25f, 0.5f, 1.0f };
    const auto pairs = ShifterProbe::sanitizedBuild ? std::vector<std::pair<int, int>> { { 57, 69 } }
                                                    : std::vector<std::pair<int, int>> { { 57, 69 }, { 69, 57 }, { 45, 77 }, { 77, 45 } };
    const auto shifts =
        ShifterProbe::sanitizedBuild ? std::vector<Setting> { shiftedSettings[0] } : std::vector<Setting> { shiftedSettings[0], shiftedSettings[2] };
    for (const auto& [from, to] : pairs)
        for (const auto shape : shapes)
        {
            Performance p;
            p.notes = heldNotes (rate, { from, to }, { 0.5, 1.2 });
            p.waveShape = shape;
            const auto zero = render (voice, p);
            for (const auto& s : shifts)
            {
                p.pitch = s.pitch;
                p.formant = s.formant;
                const auto shifted = render (voice, p);
                const auto change = p.notes[1].start;
                for (const auto& span : { std::pair { 0.15, 0.3 }, std::pair { 0.3, 0.6 }, std::pair { 0.6, 1.2 } })
                {
                    const auto a = span.first, b = span.second;
                    const auto level = [&] (const Rendered& r) { return frameLevelsDb (r, change + (long) (a * rate), b - a, 1, rate)[0]; };
                    EXPECT_NEAR (level (shifted), level (zero), 2.0)
                        << from << " to " << to << ", wave shape " << shape << ", " << s.name << ", " << a * 1000.0 << "-" << b * 1000.0 << " ms";
                }
            }
        }
}

/** On a held note the output is the shifter's own times a gain that moves slowly:
    after one least-squares gain per 20 ms fitted against the matching off, what is
    left is at most -40 dB of the signal over the steady part, for low and high notes,
    wave shapes 0, 0.5 and 1 and every setting. (The matching once limited each
    sample's gain over 10 ms windows with a 0.5 ms peak term, shorter than a low
    note's period, so its gain followed the waveform: A1 in wave shape 1 at formant
    -12 left -14 dB, at +24 -23 dB.) */
TEST (ShifterLeadLine, HeldNotesAreTheShiftersOwnTimesASlowGain)
{
    constexpr double rate = 48000.0;
    const auto voice = sungVowel (rate, 1.4);
    struct Case
    {
        int note;
        float shape;
        Setting setting;
    };
    auto cases = std::vector<Case> { { 33, 1.0f, shiftedSettings[5] },
                                     { 33, 1.0f, shiftedSettings[2] },
                                     { 33, 1.0f, shiftedSettings[0] },
                                     { 57, 0.0f, shiftedSettings[2] },
                                     { 45, 1.0f, shiftedSettings[5] } };
    if (! ShifterProbe::sanitizedBuild)
        for (const auto& more : { Case { 33, 0.5f, shiftedSettings[3] }, Case { 33, 0.0f, shiftedSettings[1] }, Case { 45, 0.5f, shiftedSettings[4] },
                                  Case { 69, 0.0f, shiftedSettings[4] }, Case { 77, 0.5f, shiftedSettings[5] }, Case { 77, 0.0f, shiftedSettings[4] },
                                  Case { 84, 0.5f, shiftedSettings[4] }, Case { 84, 1.0f, shiftedSettings[3] }, Case { 69, 1.0f, shiftedSettings[1] } })
            cases.push_back (more);

    for (const auto& c : cases)
    {
        Performance p;
        p.notes = heldNotes (rate, { c.note }, { 1.4 }, 0.0);
        p.waveShape = c.shape;
        p.pitch = c.setting.pitch;
        p.formant = c.setting.formant;
        const auto on = render (voice, p);
        p.matching = false;
        const auto off = render (voice, p);
        const auto steady = (long) (0.5 * rate) + on.latency;
        EXPECT_LE (residualDb (on.output, off.output, steady, (long) (1.4 * rate) + on.latency, rate), -40.0)
            << "note " << c.note << ", wave shape " << c.shape << ", " << c.setting.name;
    }
}

/** Syllable lines (staccato, 48 kHz) on which notes come in while the syllables
    fall and rise around their starts, after notes the shifter lost more or less of:
    the whole of every note (from 10 ms) lies within 6 dB of pitch 0, and no 10 ms
    frame of its first 150 ms more than 3 dB above the louder of it and the last note
    at pitch 0. (The limit after a change once held the input's envelope over a fixed
    25 ms, and with it the last note's gain: on each of these lines a note's whole
    lay 8 to 12 dB under pitch 0.) */
TEST (ShifterLeadLine, EveryNoteOfASyllableLineIsThereFromItsStart)
{
    constexpr double rate = 48000.0;
    const auto voice = vowelSyllables (rate, 6.2);
    struct Line
    {
        unsigned seed;
        Setting setting;
    };
    auto lines = std::vector<Line> { { 57, shiftedSettings[5] }, { 57, shiftedSettings[0] } };
    if (! ShifterProbe::sanitizedBuild)
        for (const auto& more : { Line { 32, shiftedSettings[5] }, Line { 100, shiftedSettings[5] }, Line { 32, shiftedSettings[0] },
                                  Line { 100, shiftedSettings[0] }, Line { 57, shiftedSettings[2] }, Line { 64, shiftedSettings[2] } })
            lines.push_back (more);
    for (const auto& line : lines)
    {
        Performance p;
        p.notes = melody (rate, double (voice.samples.size()) / rate, false, line.seed);
        const auto zero = render (voice, p);
        p.pitch = line.setting.pitch;
        p.formant = line.setting.formant;
        const auto levels = compareNotes (render (voice, p), zero, p.notes, rate);
        for (size_t k = 0; k < levels.size(); ++k)
        {
            const auto where = "seed " + std::to_string (line.seed) + ", " + line.setting.name + ", note " + std::to_string (k) + " ("
                               + std::to_string (p.notes[k].number) + ")";
            if (! std::isnan (levels[k].whole))
            {
                EXPECT_NEAR (levels[k].whole, 0.0, 6.0) << where;
            }
            EXPECT_LE (levels[k].blast, 3.0) << where;
        }
    }
}
