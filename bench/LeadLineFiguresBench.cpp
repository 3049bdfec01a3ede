// Prints how the pitch shifter stage's level matching does on a lead line through
// the whole plug-in, with the matching on and off, against the same line at pitch 0:
// - smear: how the shifter's loss passes from one note to the next, and from one
//   knob setting to the next, at its output (the matching off);
// - line: melodies of 150-500 ms notes jumping by up to 20 semitones over A2..F5,
//   staccato and legato with glide, on a sung vowel, the vowel in syllables and the
//   spoken phrase, at every setting and rate: each note's body (from 120 ms), the
//   whole note (from 10 ms) and its first frames against the louder of it and the
//   last note, summed up per line (add "notes" for every note);
// - change: a held note after another held note, the level against pitch 0 from
//   the change on;
// - distortion: held notes A1..C6 in three wave shapes at every setting, what is
//   left after one least-squares gain per 20 ms against the matching off.
// Not a timed benchmark.

#include "support/LeadLineProbe.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

using namespace LeadLineProbe;

namespace
{
const double rates[] = { 44100.0, 48000.0, 96000.0 };
const char* const voiceNames[] = { "sung vowel", "syllables", "spoken" };

std::string noteName (int number)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[number % 12] + std::to_string (number / 12 - 1);
}

Voice voiceFor (int v, double rate, double seconds)
{
    if (v == 0)
        return sungVowel (rate, seconds);
    if (v == 1)
        return vowelSyllables (rate, seconds);
    return spokenPhraseAt (juce::File (ZORVEL_SOURCE_DIR "/demo/voice.wav"), rate);
}

/** How the loss moves at the output: each 5 ms frame of the shifted render against
    the same at pitch 0 [dB], from 100 ms before the change reaches the output. */
void smear()
{
    constexpr double rate = 48000.0;
    const auto voice = sungVowel (rate, 3.0);
    std::printf ("\nSmear: the shifter's output (matching off) against pitch 0, 5 ms frames, from 100 ms before a change reaches the output [dB]:\n");
    const auto row = [] (const std::string& name, const Rendered& shifted, const Rendered& zero, long at, double r)
    {
        const auto a = frameLevelsDb (shifted, at - (long) (0.1 * r), 0.005, 80, r);
        const auto b = frameLevelsDb (zero, at - (long) (0.1 * r), 0.005, 80, r);
        std::printf ("  %-26s", name.c_str());
        for (size_t f = 0; f < a.size(); f += 2)
            std::printf (" %+5.1f", a[f] - b[f]);
        std::printf ("\n");
    };
    std::printf ("  %-26s", "ms from the change");
    for (int f = 0; f < 80; f += 2)
        std::printf (" %5d", f * 5 - 100);
    std::printf ("\n");
    for (const auto& [from, to] :
         { std::pair { 64, 57 }, std::pair { 57, 64 }, std::pair { 69, 57 }, std::pair { 57, 69 }, std::pair { 77, 45 }, std::pair { 45, 77 } })
        for (const auto& s : { shiftedSettings[0], shiftedSettings[2], shiftedSettings[5] })
        {
            Performance p;
            p.notes = heldNotes (rate, { from, to }, { 1.0, 1.5 });
            p.matching = false;
            const auto zero = render (voice, p);
            p.pitch = s.pitch;
            p.formant = s.formant;
            const auto shifted = render (voice, p);
            row (noteName (from) + " to " + noteName (to) + " " + s.name, shifted, zero, p.notes[1].start, rate);
        }

    // A knob jump on a held note, against the render at the new setting throughout
    // (its old setting throughout, in brackets at 100 ms before): the jump takes
    // effect at the first block from 1 s on.
    for (const auto& [note, from, to] : { std::tuple { 69, 12.0, 0.0 }, std::tuple { 69, 0.0, 12.0 }, std::tuple { 77, 12.0, -12.0 } })
        for (const auto r : rates)
        {
            const auto v = sungVowel (r, 2.5);
            ShiftLevelProbe::Setup setup;
            setup.note = note;
            setup.pitch = from;
            setup.jumpSeconds = 1.0;
            setup.jumpPitch = to;
            setup.matching = false;
            const auto jump = ShiftLevelProbe::render (v, setup);
            setup.pitch = to;
            setup.jumpSeconds = -1.0;
            const auto settled = ShiftLevelProbe::render (v, setup);
            char name[64];
            std::snprintf (name, sizeof (name), "%s %+3.0f to %+3.0f at %3.0f k", noteName (note).c_str(), from, to, r / 1000.0);
            row (name, jump, settled, (long) std::ceil (r / 512.0) * 512, r);
        }

    // The same note change at the other rates.
    for (const auto r : { 44100.0, 96000.0 })
        for (const auto& [from, to] : { std::pair { 69, 57 }, std::pair { 57, 69 } })
        {
            const auto v = sungVowel (r, 3.0);
            Performance p;
            p.notes = heldNotes (r, { from, to }, { 1.0, 1.5 });
            p.matching = false;
            const auto zero = render (v, p);
            p.pitch = 12.0;
            const auto shifted = render (v, p);
            char name[64];
            std::snprintf (name, sizeof (name), "%s to %s +12 at %3.0f k", noteName (from).c_str(), noteName (to).c_str(), r / 1000.0);
            row (name, shifted, zero, p.notes[1].start, r);
        }
}

struct LineCase
{
    int voice;
    double rate;
    bool legato;
};

struct LineSummary
{
    int notes = 0, within3 = 0;
    double worstBody = 0.0, worstWhole = 0.0, worstBlast = -100.0, worstAdded = -100.0, mean = 0.0;
};

/** The notes that are measured (of the spoken phrase, those whose body is loud at
    pitch 0: within 20 dB of the phrase's loudest 10 ms frame), summed up. */
LineSummary summarise (const std::vector<NoteLevels>& levels, bool spoken)
{
    LineSummary s;
    for (const auto& n : levels)
    {
        s.worstBlast = std::max (s.worstBlast, n.blast);
        s.worstAdded = std::max (s.worstAdded, n.added);
        if (std::isnan (n.body) || (spoken && n.bodyAtZero < n.loudestAtZero - 20.0))
            continue;
        ++s.notes;
        s.within3 += std::abs (n.body) <= 3.0;
        if (std::abs (n.body) > std::abs (s.worstBody))
            s.worstBody = n.body;
        if (! std::isnan (n.whole) && std::abs (n.whole) > std::abs (s.worstWhole))
            s.worstWhole = n.whole;
        s.mean += n.body;
    }
    s.mean /= std::max (1, s.notes);
    return s;
}

void line (bool everyNote)
{
    std::printf ("\nLead lines through the plug-in against the same line at pitch 0 [dB], per line: the notes whose body (from 120 ms) is within 3 dB"
                 " of the measured ones, the worst body, the worst whole note (from 10 ms), the loudest frame of a note's first 150 ms above the"
                 " louder of it and the last note at pitch 0 (blast), and above that or the shifter's own times the note's settled gain"
                 " (added), and the mean body; spoken: the notes whose body is loud at pitch 0. Matching on | off:\n");
    std::printf ("  %-6s %-10s %-8s %-12s  %-40s | %s\n", "rate", "voice", "line", "setting", "within 3, body, whole, blast, added, mean",
                 "the same, off");
    for (const auto rate : rates)
        for (int v = 0; v < 3; ++v)
        {
            const auto voice = voiceFor (v, rate, 6.2);
            for (const bool legato : { false, true })
            {
                Performance p;
                p.notes = melody (rate, double (voice.samples.size()) / rate, legato, 7u + (unsigned) v);
                p.legato = legato;
                p.glideMs = legato ? 40.0 : 0.0;
                const auto zero = render (voice, p);
                for (const auto& s : shiftedSettings)
                {
                    p.pitch = s.pitch;
                    p.formant = s.formant;
                    p.matching = false;
                    const auto off = render (voice, p);
                    p.matching = true;
                    const auto on = render (voice, p);
                    const auto levels = compareNotes (on, zero, p.notes, rate, &off);
                    const auto offLevels = compareNotes (off, zero, p.notes, rate, &off);
                    std::printf ("  %-6.0f %-10s %-8s %-12s ", rate / 1000.0 * 1000.0, voiceNames[v], legato ? "legato" : "staccato", s.name);
                    for (const auto* l : { &levels, &offLevels })
                    {
                        const auto sum = summarise (*l, v == 2);
                        std::printf (" %2d/%2d %+6.1f %+6.1f %+5.1f %+5.1f %+5.1f %s", sum.within3, sum.notes, sum.worstBody, sum.worstWhole,
                                     sum.worstBlast, sum.worstAdded, sum.mean, l == &levels ? " |" : "");
                    }
                    std::printf ("\n");
                    if (everyNote)
                    {
                        std::printf ("      note   ms   at 0 |  body on / off | whole on / off | blast on / off | added\n");
                        for (size_t k = 0; k < p.notes.size(); ++k)
                        {
                            const auto& n = p.notes[k];
                            std::printf ("      %-4s %4.0f %+6.1f | %+6.1f %+6.1f | %+6.1f %+6.1f | %+6.1f %+6.1f | %+6.1f\n",
                                         noteName (n.number).c_str(), 1000.0 * double (n.end - n.start) / rate, levels[k].bodyAtZero, levels[k].body,
                                         offLevels[k].body, levels[k].whole, offLevels[k].whole, levels[k].blast, offLevels[k].blast,
                                         levels[k].added);
                        }
                    }
                    std::fflush (stdout);
                }
            }
        }
}

void change()
{
    constexpr double rate = 48000.0;
    const auto voice = sungVowel (rate, 2.8);
    const double at[] = { 0.05, 0.15, 0.25, 0.5, 1.0, 1.9 };
    const std::pair<double, double> spans[] = { { 0.15, 0.3 }, { 0.3, 0.6 }, { 0.6, 1.2 }, { 1.2, 2.0 } };
    std::printf ("\nA held note after another (0.5 s, then 2 s; sung vowel, 48 kHz): the level against pitch 0 in the 20 ms frame at 50, 150, 250,"
                 " 500, 1000 and 1900 ms after the change, over 150-300, 300-600, 600-1200 and 1200-2000 ms, and the worst of those spans [dB];"
                 " matching on | off:\n");
    const float shapes[] = { 0.0f, 0.25f, 0.5f, 1.0f };
    const char* shapeNames[] = { "sine", "triangle", "square", "saw" };
    for (const auto& [from, to] : { std::pair { 57, 69 }, std::pair { 69, 57 }, std::pair { 45, 77 }, std::pair { 77, 45 } })
        for (const auto& s : shiftedSettings)
            for (int w = 0; w < 4; ++w)
            {
                Performance p;
                p.notes = heldNotes (rate, { from, to }, { 0.5, 2.0 });
                p.waveShape = shapes[w];
                const auto zero = render (voice, p);
                p.pitch = s.pitch;
                p.formant = s.formant;
                std::printf ("  %-4s to %-4s %-12s %-9s", noteName (from).c_str(), noteName (to).c_str(), s.name, shapeNames[w]);
                for (const bool matching : { true, false })
                {
                    p.matching = matching;
                    const auto shifted = render (voice, p);
                    const auto change = p.notes[1].start;
                    for (const auto t : at)
                        std::printf (" %+5.1f", frameLevelsDb (shifted, change + (long) (t * rate), 0.02, 1, rate)[0] -
                                                    frameLevelsDb (zero, change + (long) (t * rate), 0.02, 1, rate)[0]);
                    std::printf (" ;");
                    double worst = 0.0;
                    for (const auto& [a, b] : spans)
                    {
                        const auto d = frameLevelsDb (shifted, change + (long) (a * rate), b - a, 1, rate)[0] -
                                       frameLevelsDb (zero, change + (long) (a * rate), b - a, 1, rate)[0];
                        std::printf (" %+5.1f", d);
                        worst = std::abs (d) > std::abs (worst) ? d : worst;
                    }
                    std::printf ("  worst %+5.1f%s", worst, matching ? " |" : "");
                }
                std::printf ("\n");
                std::fflush (stdout);
            }
}

void distortion()
{
    constexpr double rate = 48000.0;
    const auto voice = sungVowel (rate, 2.0);
    const std::pair<int, const char*> notes[] = { { 33, "A1" }, { 45, "A2" }, { 57, "A3" }, { 69, "A4" }, { 77, "F5" }, { 84, "C6" } };
    const float shapes[] = { 0.0f, 0.5f, 1.0f };
    std::printf ("\nDistortion: held notes (sung vowel, 48 kHz, 2 s), what is left after one least-squares gain per 20 ms against the matching off,"
                 " over 0.5-2 s [dB], wave shape 0 / 0.5 / 1:\n  %-12s",
                 "");
    for (const auto& n : notes)
        std::printf ("  %-20s", n.second);
    std::printf ("\n");
    int worse = 0, count = 0;
    double worst = -300.0;
    for (const auto& s : shiftedSettings)
    {
        std::printf ("  %-12s", s.name);
        for (const auto& n : notes)
        {
            std::printf (" ");
            for (const auto shape : shapes)
            {
                Performance p;
                p.notes = heldNotes (rate, { n.first }, { 1.95 }, 0.0);
                p.waveShape = shape;
                p.pitch = s.pitch;
                p.formant = s.formant;
                const auto on = render (voice, p);
                p.matching = false;
                const auto off = render (voice, p);
                const auto r = residualDb (on.output, off.output, (long) (0.5 * rate) + on.latency, (long) (1.95 * rate) + on.latency, rate);
                std::printf (" %6.1f", r);
                worse += r > -40.0;
                ++count;
                worst = std::max (worst, r);
            }
        }
        std::printf ("\n");
        std::fflush (stdout);
    }
    std::printf ("  %d of %d worse than -40 dB; the worst %.1f dB\n", worse, count, worst);
}
} // namespace

/** Arguments: which parts to run (all, or any of: smear line change distortion), and
    "notes" for every note of every line. The processor's diagnostic log goes
    to the standard error stream. */
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    bool any = false, everyNote = false;
    for (int i = 1; i < argc; ++i)
    {
        everyNote = everyNote || std::string (argv[i]) == "notes";
        any = any || std::string (argv[i]) != "notes";
    }
    const auto wanted = [&] (const char* part)
    {
        if (! any)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::string (argv[i]) == part)
                return true;
        return false;
    };
    if (wanted ("smear"))
        smear();
    if (wanted ("line"))
        line (everyNote);
    if (wanted ("change"))
        change();
    if (wanted ("distortion"))
        distortion();
    return 0;
}
