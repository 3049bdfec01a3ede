// Prints how the pitch shifter stage's level matching sounds through the whole
// plug-in, against the same build with the matching off: how far it moves the level
// at pitch 0, what it does to attacks, the level of a spoken phrase shifted on held
// notes against pitch 0, the gaps between words, how much the level wanders against
// pitch 0, and what a knob jump on a held note does. Levels are over 10 ms frames;
// "gated" means the frames within 40 dB of the loudest, as loudness meters gate.
// Not a timed benchmark.

#include "plugin/PitchShifterStage.h"
#include "support/ProcessorHarness.h"
#include "support/InnerLevelProbe.h"
#include "support/LeadLineProbe.h"
#include "support/ScalingShifter.h"
#include "support/ShiftLevelProbe.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace ShiftLevelProbe;

namespace
{
// ZORVEL_SOURCE_DIR must expand to a string literal, because it is joined with "/demo" at compile
// time. The recordings are therefore found in the source tree whatever directory the bench is
// started from.
const juce::File demoFolder { ZORVEL_SOURCE_DIR "/demo" };

struct Note
{
    int number;
    const char* name;
};
// spokenLevels() and gaps() walk this table. spokenLevels() also depends on 77 being in it: the
// percentiles in its closing line come from the F5 render at +12, and without that entry they
// would be asked of an empty list.
const Note notes[] = { { 45, "A2" }, { 57, "A3" }, { 69, "A4" }, { 73, "C#5" }, { 77, "F5" } };

Voice spoken()
{
    return spokenPhrase (demoFolder.getChildFile ("voice.wav"));
}

// Only labels the samples with a rate and does no resampling, so they must already have been
// generated at 48 kHz.
Voice at48k (std::vector<float> samples)
{
    return { std::move (samples), 48000.0 };
}

// Takes the setup by value, so a caller can render one setup twice, with the matching as the only
// difference, and find its own copy unchanged afterwards.
Rendered renderWith (const Voice& voice, Setup setup, bool matching)
{
    setup.matching = matching;
    return render (voice, setup);
}

// Renders each voice twice and takes the level differences frame by frame. The frames that count
// are chosen from the render with the matching off, so the matching cannot change which frames it
// is judged on.
void pitchZeroSpread()
{
    std::printf ("\nPitch 0, formant 0, held A3: each 10 ms frame, matching on against off [dB], frames within 40 dB of the loudest:\n");
    std::printf ("  %-34s %6s %6s %6s %6s %6s %6s %6s %8s %8s\n", "voice", "min", "p1", "p5", "median", "p95", "p99", "max", ">1 down", ">1 up");
    const std::pair<const char*, Voice> voices[] = {
        { "spoken phrase (demo/voice.wav)", spoken() },
        { "noise bursts, 12 ms every 100 ms", at48k (noiseBursts (48000.0, 4.0, 12.0, 100.0, 3)) },
        { "noise, 6 Hz tremolo (20 dB)", at48k (tremolo (48000.0, 4.0, 6.0, 4)) },
    };
    for (const auto& [name, voice] : voices)
    {
        const auto on = renderWith (voice, {}, true), off = renderWith (voice, {}, false);
        const auto offPowers = framePowers (off.output, voice.sampleRate);
        const auto d = differencesDb (framePowers (on.output, voice.sampleRate), offPowers, loudFrames (offPowers));
        int down = 0, up = 0;
        for (const auto v : d)
        {
            // The comparison adds 0 or 1, so a frame at -1.4 dB counts as down, one at +0.6 dB as
            // neither. The counts are printed as shares of the gated frames, not of the whole
            // render.
            down += v < -1.0;
            up += v > 1.0;
        }
        std::printf ("  %-34s %+6.1f %+6.1f %+6.1f %+6.1f %+6.1f %+6.1f %+6.1f %7.0f%% %7.0f%%\n", name, percentile (d, 0), percentile (d, 1),
                     percentile (d, 5), percentile (d, 50), percentile (d, 95), percentile (d, 99), percentile (d, 100),
                     100.0 * down / double (d.size()), 100.0 * up / double (d.size()));
    }
}

// Runs the stage without the rest of the plug-in, with ScalingShifter in the shifter's place and
// both ratios at 1.0. The difference between the two passes is then what the matching alone does
// to a syllable as it starts.
void attacksWithAUnityStandIn()
{
    constexpr double rate = 48000.0;
    const auto syllables = buzzSyllables (rate, 10, 250.0, 150.0);
    std::vector<std::vector<float>> outputs;
    int latency = 0;
    // The order fixes the indices used below: outputs[0] has the matching on, outputs[1] has it
    // off. The stage is built anew inside the loop so that the second pass inherits no level
    // history from the first.
    for (const bool matching : { true, false })
    {
        PitchShifterStage<ScalingShifter> stage;
        stage.prepare (rate, 512);
        stage.setLevelMatching (matching);
        latency = stage.getLatency();
        std::vector<float> out (syllables.samples.size());
        juce::AudioBuffer<float> buffer (2, 256);
        // Only whole blocks of 256 are processed. A shorter remainder at the end stays at the
        // zeros the vector was created with.
        for (size_t pos = 0; pos + 256 <= out.size(); pos += 256)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, syllables.samples.data() + pos, 256);
            stage.process (buffer, 1.0, 1.0);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 256, out.begin() + (long) pos);
        }
        outputs.push_back (out);
    }
    std::printf ("\nA unity stand-in for the shifter (the stage alone), buzz syllables of 250 ms, 150 ms apart: matching on against off [dB], worst syllable:\n ");
    for (const double from : { 0.0, 40.0, 80.0, 120.0, 160.0 })
    {
        // Starting from 0 and keeping the minimum means only losses are recorded: a window in
        // which the matching raises each syllable prints +0.0.
        double worst = 0.0;
        for (const auto t : syllables.onsets)
        {
            // Onsets are positions in the dry signal, so the latency is added to find them in the
            // output. At 48 kHz the window from 40 ms starts 1920 samples after the delayed onset
            // and is 1920 samples long. The five windows together cover the first 200 ms of a 250
            // ms syllable.
            const auto start = t + latency + (long) (from * 0.001 * rate), length = (long) (0.04 * rate);
            worst = std::min (worst, levelDb (outputs[0], start, length) - levelDb (outputs[1], start, length));
        }
        std::printf (" %3.0f-%3.0f ms: %+5.1f", from, from + 40.0, worst);
    }
    std::printf ("\n");
}

// Measures syllables at onsets found in the dry voice, each render being read with its own
// latency. Matching on is compared with off directly at pitch 0. For shifted voices the attack is
// first taken relative to the same syllable's sustain, so that a change of overall level does not
// pass for a change of attack.
void attacksThroughThePlugIn()
{
    const auto spokenVoice = spoken();
    const auto spokenOnsets = voiceOnsets (spokenVoice.samples, spokenVoice.sampleRate);
    const auto syllables = buzzSyllables (48000.0, 10, 250.0, 150.0);
    const auto buzz = at48k (syllables.samples);

    std::printf ("\nAttacks through the plug-in: each syllable's first 40 ms, matching on against off [dB] (mean, worst syllable):\n");
    {
        Setup setup;
        const auto on = renderWith (buzz, setup, true), off = renderWith (buzz, setup, false);
        const auto a = syllableLevels (on.output, syllables.onsets, on.latency, 48000.0), b = syllableLevels (off.output, syllables.onsets, off.latency, 48000.0);
        std::vector<double> d;
        for (size_t i = 0; i < a.attack.size(); ++i)
            d.push_back (a.attack[i] - b.attack[i]);
        // The 0th percentile is the lowest value, so "worst" here means the syllable whose attack
        // loses the most.
        std::printf ("  buzz syllables of 250 ms on held A3, pitch 0: mean %+5.1f, worst %+5.1f\n", std::accumulate (d.begin(), d.end(), 0.0) / double (d.size()),
                     percentile (d, 0));
    }
    // The phrase at pitch 0 on the same note is the baseline for both shifted settings below. It
    // holds the attack-to-sustain ratio that the words have by themselves, which differs from
    // syllable to syllable.
    Setup zeroSetup;
    zeroSetup.note = 77;
    const auto zero = renderWith (spokenVoice, zeroSetup, true);
    const auto z = syllableLevels (zero.output, spokenOnsets, zero.latency, spokenVoice.sampleRate);
    std::printf ("  spoken phrase (demo/voice.wav, %zu onsets) on held F5: attack (first 40 ms) less sustain (100-240 ms), mean and lowest syllable,"
                 " matching on less off, and on less pitch 0 (the voice's own):\n", spokenOnsets.size());
    for (const double pitch : { 12.0, -12.0 })
    {
        Setup setup;
        setup.note = 77;
        setup.pitch = pitch;
        const auto on = renderWith (spokenVoice, setup, true), off = renderWith (spokenVoice, setup, false);
        const auto a = syllableLevels (on.output, spokenOnsets, on.latency, spokenVoice.sampleRate),
                   b = syllableLevels (off.output, spokenOnsets, off.latency, spokenVoice.sampleRate);
        std::vector<double> againstOff, againstZero;
        for (size_t i = 0; i < a.attack.size(); ++i)
        {
            // If a syllable's attack is at -20 dB and its sustain at -14 dB with the matching on,
            // its ratio is -6 dB; if the ratio with the matching off is -4 dB, the entry is -2 dB,
            // meaning the attack has lost 2 dB against its own sustain.
            againstOff.push_back ((a.attack[i] - a.sustain[i]) - (b.attack[i] - b.sustain[i]));
            againstZero.push_back ((a.attack[i] - a.sustain[i]) - (z.attack[i] - z.sustain[i]));
        }
        std::printf ("    pitch %+3.0f: on less off mean %+5.1f lowest %+5.1f; on less pitch 0 mean %+5.1f lowest %+5.1f\n", pitch,
                     std::accumulate (againstOff.begin(), againstOff.end(), 0.0) / double (againstOff.size()), percentile (againstOff, 0),
                     std::accumulate (againstZero.begin(), againstZero.end(), 0.0) / double (againstZero.size()), percentile (againstZero, 0));
    }
    {
        Setup setup;
        setup.note = 77;
        const auto on = renderWith (spokenVoice, setup, true), off = renderWith (spokenVoice, setup, false);
        const auto a = syllableLevels (on.output, spokenOnsets, on.latency, spokenVoice.sampleRate),
                   b = syllableLevels (off.output, spokenOnsets, off.latency, spokenVoice.sampleRate);
        std::vector<double> d;
        for (size_t i = 0; i < a.attack.size(); ++i)
            d.push_back (a.attack[i] - b.attack[i]);
        std::printf ("  spoken phrase on held F5, pitch 0: first 40 ms, matching on less off: mean %+5.1f, worst %+5.1f\n",
                     std::accumulate (d.begin(), d.end(), 0.0) / double (d.size()), percentile (d, 0));
    }

    std::printf ("\nAttack against sustain: first 40 ms less 100-240 ms of buzz syllables of 250 ms on held C6 [dB] (mean, lowest syllable):\n");
    for (const double pitch : { 0.0, 12.0, -12.0 })
    {
        Setup setup;
        setup.note = 84;
        setup.pitch = pitch;
        std::printf ("  pitch %+3.0f:", pitch);
        for (const bool matching : { true, false })
        {
            const auto r = renderWith (buzz, setup, matching);
            const auto a = syllableLevels (r.output, syllables.onsets, r.latency, 48000.0);
            std::vector<double> d;
            // Starts at the second syllable, so the first one after the start of the render is
            // left out of both the mean and the lowest value. Here a single render is judged by
            // itself, so nothing at the start cancels as it does in the on-less-off differences
            // above.
            for (size_t i = 1; i < a.attack.size(); ++i)
                d.push_back (a.attack[i] - a.sustain[i]);
            std::printf ("  matching %-3s mean %+5.1f lowest %+5.1f", matching ? "on" : "off", std::accumulate (d.begin(), d.end(), 0.0) / double (d.size()),
                         percentile (d, 0));
        }
        std::printf ("\n");
    }
}

// The noise is steady, so the rise and fall in the output comes from the short notes. Comparing
// the envelopes of two renders that differ only in pitch then shows how much later the shifted
// sound follows the notes.
void onsetLag()
{
    constexpr double rate = 48000.0;
    const auto voice = at48k (steadyNoise (rate, 4.0, 9));
    Setup setup;
    // Note starts are in samples: 9600, then every 14400 up to 168000, which makes 12 notes. The
    // last one ends at about 3.62 s, inside the 4 s of noise.
    for (long t = (long) (0.2 * rate); t < (long) (3.6 * rate); t += (long) (0.3 * rate))
        setup.shortNotes.push_back (t);
    std::printf ("\nOnset lag: the envelope of notes of 120 ms every 300 ms on A3 with a noise voice at +12 against pitch 0 [samples]:");
    for (const bool matching : { true, false })
    {
        // Both settings are written on each pass because setup is shared by the two; without this
        // line the second pass would take its baseline at +12.
        setup.pitch = 0.0;
        const auto zero = renderWith (voice, setup, matching);
        setup.pitch = 12.0;
        const auto shifted = renderWith (voice, setup, matching);
        const auto lag = envelopeLag (zero.output, shifted.output, rate, 2400);
        std::printf ("  matching %s: %d (%.1f ms)", matching ? "on" : "off", lag, 1000.0 * lag / rate);
    }
    std::printf ("\n");
}

// Plays the demo melody into the processor as one long MIDI buffer along with the demo voice, and
// reports the highest sample of the output with the matching on and off.
void demoPeak()
{
    const auto voice = spoken();
    juce::FileInputStream in (demoFolder.getChildFile ("melody.mid"));
    juce::MidiFile file;
    // The second argument makes JUCE pair each note-on with its note-off while reading.
    file.readFrom (in, true);
    // Must come after reading and before the timestamps are used: from here on they are seconds,
    // with the file's tempo changes already applied, where they were ticks before.
    file.convertTimestampTicksToSeconds();
    // Merges the tracks into one time-ordered sequence, so notes are picked up whichever track
    // they are on.
    juce::MidiMessageSequence sequence;
    for (int t = 0; t < file.getNumTracks(); ++t)
        sequence.addSequence (*file.getTrack (t), 0.0);

    std::printf ("\nThe demo (scripts/run: demo/voice.wav and demo/melody.mid, default settings), peak [dBFS]:");
    for (const bool matching : { true, false })
    {
        ProcessorHarness h;
        h.prepare (voice.sampleRate, 512);
        // Set on the processor's own stage after prepare(), and before any audio is rendered, so
        // the whole render uses one state.
        h.processor.pitchShifterStage.setLevelMatching (matching);
        juce::MidiBuffer midi;
        // Events are placed by absolute sample position in the whole render, not within a block:
        // at 48 kHz a note at 1.5 s lands on sample 72000. Events other than notes, such as
        // controllers, are dropped.
        for (const auto* e : sequence)
            if (e->message.isNoteOnOrOff())
                midi.addEvent (e->message, (int) std::lround (e->message.getTimeStamp() * voice.sampleRate));
        auto samples = voice.samples;
        // Adds one second of silence, so that sound delayed by the latency, or still ringing when
        // the voice ends, is included in the peak.
        samples.resize (samples.size() + (size_t) voice.sampleRate, 0.0f);
        const auto out = h.render (samples, midi, 512);
        // The small constant keeps the logarithm finite: a silent render prints -240 dB instead of
        // minus infinity.
        std::printf ("  matching %s: %+5.1f", matching ? "on" : "off", 20.0 * std::log10 (out.getMagnitude (0, out.getNumSamples()) + 1.0e-12));
    }
    std::printf ("\n");
}

// Both shifts are in semitones, and name is the label printed in the tables.
struct Setting
{
    const char* name;
    double pitch, formant;
};
const Setting shifts[] = { { "pitch +12", 12.0, 0.0 }, { "pitch -12", -12.0, 0.0 }, { "formant +12", 0.0, 12.0 }, { "formant -12", 0.0, -12.0 } };

// For each note and voice, renders a baseline at pitch 0 and then each entry of shifts, and prints
// the level change. Since the matching also acts at pitch 0, the renders with it on and off each
// have their own baseline; sharing one would mix the matching's effect at pitch 0 into the shifted
// figures.
void spokenLevels()
{
    const auto voice = spoken();
    const auto noise = at48k (steadyNoise (48000.0, 2.5, 5));

    std::printf ("\nLevel against pitch 0 [dB], gated power mean, matching on (the shifter alone in brackets):\n");
    std::printf ("  %-4s %-16s", "note", "voice");
    for (const auto& s : shifts)
        std::printf ("  %-15s", s.name);
    std::printf ("\n");

    std::vector<double> heardGain;
    for (const auto& note : notes)
        for (const bool isSpoken : { true, false })
        {
            const auto& v = isSpoken ? voice : noise;
            Setup setup;
            setup.note = note.number;
            const auto zeroOn = renderWith (v, setup, true), zeroOff = renderWith (v, setup, false);
            // The noise voice is steady: its level over the second half, well after the latency;
            // the spoken phrase's, the gated power mean.
            const auto level = [&] (const Rendered& r)
            {
                if (! isSpoken)
                    return levelDb (r.output, (long) v.samples.size() / 2, (long) v.samples.size());
                // The gate comes from the render being measured, so a quieter render is still
                // judged on its own loudest 40 dB.
                const auto powers = framePowers (r.output, v.sampleRate);
                return gatedLevelDb (powers, loudFrames (powers));
            };

            std::printf ("  %-4s %-16s", note.name, isSpoken ? "spoken phrase" : "steady noise");
            for (const auto& s : shifts)
            {
                setup.pitch = s.pitch;
                setup.formant = s.formant;
                const auto on = renderWith (v, setup, true), off = renderWith (v, setup, false);
                std::printf ("  %+5.1f (%+5.1f)  ", level (on) - level (zeroOn), level (off) - level (zeroOff));
                // The exact comparison of doubles works because 12.0 is copied unchanged from the
                // shifts table. This one case supplies heardGain for the line printed after the
                // table.
                if (isSpoken && note.number == 77 && s.pitch == 12.0)
                {
                    const auto offPowers = framePowers (off.output, v.sampleRate);
                    heardGain = differencesDb (framePowers (on.output, v.sampleRate), offPowers, loudFrames (offPowers));
                }
            }
            std::printf ("\n");
        }

    std::printf ("  The matching's gain as heard within the spoken phrase on held F5 at +12 (10 ms frames, on against off, within 40 dB of off's"
                 " loudest): %+.1f to %+.1f dB, 5th to 95th percentile %+.1f to %+.1f\n",
                 percentile (heardGain, 0), percentile (heardGain, 100), percentile (heardGain, 5), percentile (heardGain, 95));

    std::printf ("  The note an octave up struck at pitch 0, spoken phrase, against the note [dB]:");
    // Shows how much the level differs when the higher note is simply played, something to hold
    // the pitch +12 column against. No shift is involved in either render.
    for (const auto& [low, name] : { std::pair { 73, "C#5 to C#6" }, std::pair { 77, "F5 to F6" } })
    {
        Setup setup;
        setup.note = low;
        const auto a = framePowers (renderWith (voice, setup, true).output, voice.sampleRate);
        setup.note = low + 12;
        const auto b = framePowers (renderWith (voice, setup, true).output, voice.sampleRate);
        std::printf ("  %s %+5.1f", name, gatedLevelDb (b, loudFrames (b)) - gatedLevelDb (a, loudFrames (a)));
    }
    std::printf ("\n");
}

void gaps()
{
    // The gaps are where the clean phrase is silent; the noise floor fills them as a
    // room and a microphone would.
    const auto clean = spoken();
    const auto noisy = withNoiseFloor (clean, -50.0, 8);
    std::printf ("\nGaps between words: the spoken phrase (demo/voice.wav) with a noise floor at -50 dBFS rms; the gaps' power mean"
                 " against the words' gated level [dB], matching on / off / pitch 0 (the voice's own):\n");
    for (const auto& note : notes)
    {
        Setup setup;
        setup.note = note.number;
        // One mask of gap frames, placed by this render's latency and sized to its frame count,
        // serves the shifted renders of the same note too. They must therefore have the same
        // length and delay for the mask to fall on the gaps.
        const auto zero = renderWith (noisy, setup, true);
        const auto zeroPowers = framePowers (zero.output, noisy.sampleRate);
        const auto gap = gapFrames (clean.samples, clean.sampleRate, zero.latency, zeroPowers.size());
        // Subtracts the words' level from the gaps' level within one render, so overall loudness
        // cancels out. Gaps at -55 dB between words at -20 dB give -35 dB; a value nearer zero
        // means the gaps have been lifted towards the words.
        const auto relative = [&gap] (const std::vector<double>& powers) { return gatedLevelDb (powers, gap) - gatedLevelDb (powers, loudFrames (powers)); };
        std::printf ("  %-4s", note.name);
        for (const auto& s : shifts)
        {
            setup.pitch = s.pitch;
            setup.formant = s.formant;
            const auto on = framePowers (renderWith (noisy, setup, true).output, noisy.sampleRate);
            const auto off = framePowers (renderWith (noisy, setup, false).output, noisy.sampleRate);
            std::printf ("  %s %+5.1f / %+5.1f / %+5.1f", s.name, relative (on), relative (off), relative (zeroPowers));
        }
        std::printf ("\n");
    }
}

// A standard deviation ignores a constant offset: a shifted render that is 3 dB quieter throughout
// scores 0, while one that swings between 0 and -6 dB does not. Average level is left to
// spokenLevels().
void wander()
{
    std::printf ("\nWander: standard deviation of the 10 ms level difference against pitch 0 (frames within 40 dB of pitch 0's loudest) [dB], matching on / off:\n");
    const std::pair<const char*, Voice> voices[] = {
        { "spoken phrase (demo/voice.wav)", spoken() },
        { "noise bursts, 12 ms every 100 ms", at48k (noiseBursts (48000.0, 4.0, 12.0, 100.0, 3)) },
        { "noise, 6 Hz tremolo (20 dB)", at48k (tremolo (48000.0, 4.0, 6.0, 4)) },
    };
    for (const auto& [name, voice] : voices)
    {
        std::printf ("  %-34s", name);
        for (const auto& [noteNumber, noteName] : { std::pair { 77, "F5" }, std::pair { 57, "A3" } })
            for (const double pitch : { 12.0, -12.0 })
            {
                std::printf ("  %s %+3.0f:", noteName, pitch);
                for (const bool matching : { true, false })
                {
                    Setup setup;
                    setup.note = noteNumber;
                    // Rendered with the same matching state as the shifted version below, so the
                    // spread reflects the shift and not the switch.
                    const auto zero = framePowers (renderWith (voice, setup, matching).output, voice.sampleRate);
                    setup.pitch = pitch;
                    const auto shifted = framePowers (renderWith (voice, setup, matching).output, voice.sampleRate);
                    // Leave out the first half second, before the first sound is through.
                    auto gate = loudFrames (zero);
                    // 50 frames of 10 ms are the half second; the minimum keeps the fill inside a
                    // shorter gate.
                    std::fill (gate.begin(), gate.begin() + std::min<long> (50, (long) gate.size()), false);
                    std::printf (" %4.1f%s", standardDeviation (differencesDb (shifted, zero, gate)), matching ? " /" : "");
                }
            }
        std::printf ("\n");
    }
}

// Makes three renders per case: one that jumps at 2 s, one at the new setting throughout and one
// at the old. A frame counts as excess only where the jump render is above both steady ones. All
// three call render() directly, so the matching stays at the default in Setup.
void knobJumps()
{
    std::printf ("\nKnob jumps on a held F5 (at 2 s), against the louder of the renders at the old and at the new setting throughout:"
                 " the loudest 10 ms frame above it in the second after [dB], and how long the output stays more than 3 dB above it [ms]:\n");
    const std::pair<const char*, Voice> voices[] = { { "spoken phrase", spoken() }, { "steady noise", at48k (steadyNoise (48000.0, 4.0, 5)) } };
    const std::pair<Setting, Setting> jumps[] = {
        { { "+12", 12.0, 0.0 }, { "0", 0.0, 0.0 } },
        { { "0", 0.0, 0.0 }, { "+12", 12.0, 0.0 } },
        { { "-12", -12.0, 0.0 }, { "+12", 12.0, 0.0 } },
        { { "formant +12", 0.0, 12.0 }, { "0", 0.0, 0.0 } },
    };
    for (const auto& [name, voice] : voices)
        for (const auto& [from, to] : jumps)
        {
            Setup setup;
            setup.note = 77;
            setup.pitch = from.pitch;
            setup.formant = from.formant;
            setup.jumpSeconds = 2.0;
            setup.jumpPitch = to.pitch;
            setup.jumpFormant = to.formant;
            const auto jump = render (voice, setup);
            Setup reference;
            reference.note = 77;
            reference.pitch = to.pitch;
            reference.formant = to.formant;
            const auto settled = render (voice, reference);
            // Copies the jump render's setup and gives it a negative jump time, so the old setting
            // holds to the end.
            Setup old = setup;
            old.jumpSeconds = -1.0;
            const auto before = framePowers (render (voice, old).output, voice.sampleRate);
            const auto a = framePowers (jump.output, voice.sampleRate);
            auto b = framePowers (settled.output, voice.sampleRate);
            // Has to be taken before the loop below raises b: the gate is meant to follow the new
            // setting's own loud frames, not the maximum of the two settings.
            const auto gate = loudFrames (b);
            // Above both settings' own levels: what the jump itself adds.
            for (size_t i = 0; i < b.size(); ++i)
                b[i] = std::max (b[i], before[i]);
            // The second after the jump, which reaches the output within its first 50 ms.
            const auto first = (size_t) (100.0 * setup.jumpSeconds), last = first + 100;
            // If no frame in that second passes the gate, this starting value is what gets
            // printed.
            double worst = -100.0;
            for (size_t i = first; i < std::min (last, a.size()); ++i)
                if (gate[i])
                    worst = std::max (worst, 10.0 * std::log10 ((a[i] + 1.0e-30) / (b[i] + 1.0e-30)));
            std::printf ("  %-14s %-12s to %-4s: %+5.1f, %4.0f ms\n", name, from.name, to.name, worst, msAbove (a, b, gate, 3.0, first, last));
        }
}

/** Computes count rows, row(k) for each k, in worker processes (each prepares its
    own processors), and prints them in order. */
void parallelRows (int count, const std::function<std::string (int)>& row)
{
    // sysconf() returns -1 if it cannot tell the number of processors, and count may be 0; the
    // outer maximum turns either into one worker.
    const auto workers = std::max (1, std::min (count, (int) sysconf (_SC_NPROCESSORS_ONLN)));
    std::fflush (stdout); // what is buffered is printed once, not by every worker
    std::vector<int> pipes;
    std::vector<pid_t> children;
    for (int w = 0; w < workers; ++w)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;
        const auto child = fork();
        if (child == 0)
        {
            // The child only writes, so it gives up its copy of the reading end.
            close (fds[0]);
            // Rows are dealt out in turn: with 4 workers and 10 rows, worker 1 computes rows 1, 5
            // and 9. Neighbouring rows, which tend to cost about the same, are thereby spread over
            // the workers.
            for (int k = w; k < count; k += workers)
            {
                auto text = row (k);
                // Each record is the row number, a tab, the text's length in bytes, a tab and the
                // text. The length lets the reader find the end of a record even though the text
                // itself may contain tabs or newlines.
                text = std::to_string (k) + "\t" + std::to_string (text.size()) + "\t" + text;
                // write() may accept only part of the data when the pipe is nearly full, so the
                // rest is offered again from where it stopped.
                for (size_t done = 0; done < text.size();)
                {
                    const auto n = write (fds[1], text.data() + done, text.size() - done);
                    if (n <= 0)
                        _exit (1);
                    done += (size_t) n;
                }
            }
            // Leaves without running exit handlers, static destructors or stdio flushing, which
            // belong to the parent. Returning instead would let the child carry on with the
            // parent's loop and fork workers of its own.
            _exit (0);
        }
        // The parent must close its writing end, or read() below would never report the end of the
        // data. Closing it before the next fork also keeps later children from inheriting it and
        // holding the pipe open.
        close (fds[1]);
        pipes.push_back (fds[0]);
        children.push_back (child);
    }
    std::vector<std::string> rows ((size_t) count);
    // Pipes are emptied one after the other. A worker whose pipe fills up simply waits for its
    // turn, and none depends on another, so this cannot lock up.
    for (const auto fd : pipes)
    {
        std::string all;
        char chunk[4096];
        for (ssize_t n; (n = read (fd, chunk, sizeof (chunk))) > 0;)
            all.append (chunk, (size_t) n);
        close (fd);
        for (size_t at = 0; at < all.size();)
        {
            const auto tab1 = all.find ('\t', at), tab2 = all.find ('\t', tab1 + 1);
            const auto k = std::stoi (all.substr (at, tab1 - at));
            const auto length = std::stoul (all.substr (tab1 + 1, tab2 - tab1 - 1));
            // Stored by row number, so the printed order does not depend on which worker finished
            // first. A row that never arrived stays an empty string and prints nothing.
            rows[(size_t) k] = all.substr (tab2 + 1, length);
            at = tab2 + 1 + length;
        }
    }
    // Waiting comes after reading on purpose: a child blocked on a full pipe would never exit, and
    // the parent would wait for it for good.
    for (const auto child : children)
        waitpid (child, nullptr, 0);
    for (const auto& r : rows)
        std::fputs (r.c_str(), stdout);
    std::fflush (stdout);
}

/** Inside held notes: the sounds the shifter loses differently from the note's
    vowel (consonants, noise bursts, the quiet between words), frame by frame. */
void inner (const std::vector<double>& rates)
{
    using namespace InnerLevelProbe;
    std::printf ("\nInside held notes, against pitch 0 [dB]: of the 5 ms frames within 30 dB of pitch 0's loudest, the share more than 6 dB"
                 " over the louder of pitch 0 and the matching off, and the worst; the loud frames' (within 20 dB) power mean; the wander"
                 " (10 ms frames); the gaps between words. Matching on | off (frames against pitch 0 alone):\n");
    std::printf ("  %-6s %-20s %-4s %-12s  %6s %6s %6s %6s %6s | %6s %6s %6s %6s %6s\n", "rate", "voice", "note", "setting", ">6 dB", "worst",
                 "loud", "wander", "gaps", ">6 dB", "worst", "loud", "wander", "gaps");
    const VoiceKind kinds[] = { VoiceKind::sibilants, VoiceKind::demo, VoiceKind::vowelBursts };
    const std::pair<int, const char*> heldNotes[] = { { 45, "A2" }, { 57, "A3" }, { 69, "A4" }, { 73, "C#5" }, { 77, "F5" } };
    const auto settings = std::size (LeadLineProbe::shiftedSettings);
    const auto perNote = (int) settings;
    // One row for each combination of rate, voice, note and setting; the lambda below splits k
    // back into those four.
    const auto count = (int) (std::size (rates) * std::size (kinds) * std::size (heldNotes)) * perNote;
    parallelRows (count, [&] (int k)
    {
        // The setting changes fastest, then the note, the voice and the rate. If perNote were 6, k
        // = 100 would give setting 4, then 100 / 6 = 16 and 16 % 5 = 1 for A3, 16 / 5 = 3 and 3 %
        // 3 = 0 for the first voice, and 3 / 3 = 1 for the second rate. A new dimension needs the
        // same change in count.
        const auto s = LeadLineProbe::shiftedSettings[(size_t) (k % perNote)];
        const auto& note = heldNotes[(size_t) (k / perNote) % std::size (heldNotes)];
        const auto kind = kinds[(size_t) (k / perNote / (int) std::size (heldNotes)) % std::size (kinds)];
        const auto rate = rates[(size_t) (k / perNote / (int) std::size (heldNotes) / (int) std::size (kinds))];
        const auto voice = make (kind, rate);
        Setup setup;
        setup.note = note.first;
        const auto zero = render (voice.heard, setup);
        setup.pitch = s.pitch;
        setup.formant = s.formant;
        const auto on = renderWith (voice.heard, setup, true), off = renderWith (voice.heard, setup, false);
        // With the matching on, frames are judged against pitch 0 and the render with it off; the
        // null pointer leaves pitch 0 as the only reference for the other half of the row.
        const auto a = measure (on, zero, &off, voice), b = measure (off, zero, nullptr, voice);
        char line[256];
        std::snprintf (line, sizeof (line), "  %-6.0f %-20s %-4s %-12s  %5.1f%% %+6.1f %+6.1f %6.1f %+6.1f | %5.1f%% %+6.1f %+6.1f %6.1f %+6.1f\n", rate,
                       nameOf (kind), note.second, s.name, 100.0 * a.over6, a.worst, a.loudMean, a.wander, a.gaps, 100.0 * b.over6, b.worst,
                       b.loudMean, b.wander, b.gaps);
        return std::string (line);
    });
}
} // namespace

/** Arguments: which parts to run (all, or any of: spread attacks lag demo levels
    gaps wander jumps inner; "inner" alone takes every rate, or the rates that follow
    it, as in "inner 48000"). The processor's diagnostic log goes to the standard error stream. */
int main (int argc, char** argv)
{
    // Must outlive every part run below, since they create processors that rely on JUCE being
    // initialised.
    juce::ScopedJuceInitialiser_GUI juce;
    // Without arguments each part runs. Otherwise a name must match an argument exactly, so an
    // unknown word, or a number alone, selects nothing.
    const auto wanted = [argc, argv] (const char* part)
    {
        if (argc <= 1)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::string (argv[i]) == part)
                return true;
        return false;
    };
    if (wanted ("spread"))
        pitchZeroSpread();
    if (wanted ("attacks"))
    {
        attacksWithAUnityStandIn();
        attacksThroughThePlugIn();
    }
    if (wanted ("lag"))
        onsetLag();
    if (wanted ("demo"))
        demoPeak();
    if (wanted ("levels"))
        spokenLevels();
    if (wanted ("gaps"))
        gaps();
    if (wanted ("wander"))
        wander();
    if (wanted ("jumps"))
        knobJumps();
    if (wanted ("inner"))
    {
        std::vector<double> rates;
        for (int i = 1; i < argc; ++i)
            if (const auto r = std::atof (argv[i]); r > 0.0)
                rates.push_back (r);
        inner (rates.empty() ? std::vector<double> { 44100.0, 48000.0, 96000.0 } : rates);
    }
    return 0;
}
