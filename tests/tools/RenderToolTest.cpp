#include "plugin/PluginProcessor.h"
#include "support/SignalAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
const juce::File tool { ZORVEL_BINARY_DIR "/bin/zorvel-render" };
const juce::File demo { ZORVEL_SOURCE_DIR "/demo" };

struct Result
{
    int exitCode;
    juce::String output;
};

Result run (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command (tool.getFullPathName());
    command.addArray (args);
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

class RenderTool : public ::testing::Test
{
protected:
    juce::TemporaryFile out { ".wav" };
};
} // namespace

TEST_F (RenderTool, DemoFollowsTheMelody)
{
    const auto r = run ({ "--voice", demo.getChildFile ("voice.wav").getFullPathName(), "--midi",
                          demo.getChildFile ("melody.mid").getFullPathName(), "--out", out.getFile().getFullPathName(),
                          "--tail", "0.5" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("latency: ")) << r.output;
    EXPECT_TRUE (r.output.contains ("real-time factor: ")) << r.output;

    double rate = 0.0;
    const auto audio = readWav (out.getFile(), rate);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (rate, 44100.0);

    // The melody: A3 C4 E4 D4 at 120 bpm, one beat each, then more. Measure the
    // middle of each of the first four beats where the voice is speaking.
    const int expected[] { 57, 60, 64, 62 };
    int matched = 0;
    for (int beat = 0; beat < 4; ++beat)
    {
        const int start = (int) ((beat * 0.5 + 0.1) * rate);
        const float* p = audio.getReadPointer (0) + start;
        if (SignalAnalysis::rms (p, 8192) < 1.0e-3)
            continue;
        // The note whose harmonic series explains the spectrum best (the talkbox's
        // formants can make an upper harmonic the strongest).
        int bestNote = 0;
        double bestScore = -1.0;
        for (int note = 36; note <= 84; ++note)
        {
            const double f = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            double score = 0.0;
            for (int k = 1; k <= 10; ++k)
                score += SignalAnalysis::magnitudeAt (p, 8192, k * f, rate);
            if (score > bestScore)
                bestScore = score, bestNote = note;
        }
        if (bestNote == expected[beat])
            ++matched;
    }
    EXPECT_GE (matched, 3);
    EXPECT_GT (SignalAnalysis::rms (audio.getReadPointer (0), audio.getNumSamples()), 0.01);
}

TEST_F (RenderTool, MutedVoiceIsSilent)
{
    const auto r = run ({ "--voice", demo.getChildFile ("voice.wav").getFullPathName(), "--midi",
                          demo.getChildFile ("melody.mid").getFullPathName(), "--out", out.getFile().getFullPathName(),
                          "--tail", "0", "--set", "gateThreshold=0", "--channels", "1", "--block", "300", "--sample-rate", "48000" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    double rate = 0.0;
    const auto audio = readWav (out.getFile(), rate);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (audio.getNumChannels(), 1);
    EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 1.0e-3f);
}

TEST_F (RenderTool, BadInputFailsWithOneLineAndNoOutput)
{
    const auto voice = demo.getChildFile ("voice.wav").getFullPathName();
    const auto midi = demo.getChildFile ("melody.mid").getFullPathName();
    const auto target = out.getFile().getFullPathName();
    const juce::StringArray cases[] {
        { "--voice", "/no/such.wav", "--midi", midi, "--out", target },
        { "--voice", midi, "--midi", midi, "--out", target },
        { "--voice", voice, "--midi", voice, "--out", target },
        { "--voice", voice, "--midi", midi, "--out", target, "--set", "nope=1" },
        { "--voice", voice, "--midi", midi, "--out", target, "--set", "pitch=99" },
        { "--voice", voice, "--midi", midi, "--out", target, "--set", "pitch=abc" },
        { "--voice", voice, "--midi", midi, "--out", target, "--block", "0" },
        { "--voice", voice, "--midi", midi, "--out", target, "--block", "100000000" },
        { "--voice", voice, "--midi", midi, "--out", target, "--channels", "3" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "pitch=3" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "pitch=3@-1" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "pitch=3@soon" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "pitch=99@1" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "nope=1@1" },
        // Just outside a range, on both sides, and beyond any float.
        { "--voice", voice, "--midi", midi, "--out", target, "--set", "spaceTail=0.09" },
        { "--voice", voice, "--midi", midi, "--out", target, "--set", "spaceTail=5.01" },
        { "--voice", voice, "--midi", midi, "--out", target, "--set", "pitch=24.1" },
        { "--voice", voice, "--midi", midi, "--out", target, "--set", "pitch=-24.1" },
        { "--voice", voice, "--midi", midi, "--out", target, "--set", "pitch=1e39" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "spaceTail=0.09@1" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "spaceTail=5.01@1" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "pitch=24.1@1" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "pitch=-24.1@1" },
        { "--voice", voice, "--midi", midi, "--out", target, "--automate", "pitch=-1e39@1" },
        { "--voice", voice, "--midi", midi },
        { "--voice", voice, "--midi", midi, "--out", "/no/such/folder/x.wav" },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto r = run (args);
        EXPECT_NE (r.exitCode, 0);
        // One error line (the processor's diagnostic lines and the usage may surround it).
        int errorLines = 0;
        for (const auto& line : juce::StringArray::fromLines (r.output))
            errorLines += line.startsWith ("zorvel-render: ") ? 1 : 0;
        EXPECT_EQ (errorLines, 1) << r.output;
        EXPECT_FALSE (out.getFile().existsAsFile());
    }
}

TEST_F (RenderTool, PresetAndStateFilesCarryTheSettings)
{
    const auto voice = demo.getChildFile ("voice.wav").getFullPathName();
    const auto midi = demo.getChildFile ("melody.mid").getFullPathName();
    const auto preset = juce::File (ZORVEL_SOURCE_DIR "/resources/Presets/Deep Formant.zorv");
    juce::TemporaryFile state1 { ".bin" }, state2 { ".bin" }, out2 { ".wav" };
    const auto base = juce::StringArray { "--voice", voice, "--midi", midi, "--tail", "0", "--sample-rate", "48000" };

    // A preset plus one changed knob, saved as the host would store it.
    auto args = base;
    args.addArray ({ "--out", out.getFile().getFullPathName(), "--preset", preset.getFullPathName(), "--set",
                     "spaceTail=3.5", "--state-out", state1.getFile().getFullPathName() });
    auto r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.output;

    // The saved state is the plug-in's envelope, and holds the preset's values and the knob.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (state1.getFile().loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes.getData(), 4), "VC2!");
    const auto saved = juce::parseXML (juce::String::fromUTF8 ((const char*) bytes.getData() + 8, (int) bytes.getSize() - 9));
    ASSERT_NE (saved, nullptr);
    const auto valueOf = [&saved] (const char* id)
    {
        for (auto* param : saved->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return param->getDoubleAttribute ("value");
        return std::nan ("");
    };
    EXPECT_NEAR (valueOf ("spaceTail"), 3.5, 1.0e-6);
    auto presetXml = juce::parseXML (preset);
    ASSERT_NE (presetXml, nullptr);
    for (auto id : { "formant", "pitch", "character", "colorMix" })
    {
        ASSERT_TRUE (presetXml->hasAttribute (id)) << id;
        EXPECT_NEAR (valueOf (id), presetXml->getDoubleAttribute (id), 1.0e-6) << id;
    }

    // Loading that state and saving again gives the same bytes, and the same sound.
    args = base;
    args.addArray ({ "--out", out2.getFile().getFullPathName(), "--state-in", state1.getFile().getFullPathName(),
                     "--state-out", state2.getFile().getFullPathName() });
    r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    juce::MemoryBlock again;
    ASSERT_TRUE (state2.getFile().loadFileAsData (again));
    EXPECT_EQ (again, bytes);

    double rate1 = 0.0, rate2 = 0.0;
    const auto a = readWav (out.getFile(), rate1);
    const auto b = readWav (out2.getFile(), rate2);
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    ASSERT_GT (a.getMagnitude (0, a.getNumSamples()), 0.01f);
    float maxDiff = 0.0f;
    for (int i = 0; i < a.getNumSamples(); ++i)
        maxDiff = std::max (maxDiff, std::abs (a.getSample (0, i) - b.getSample (0, i)));
    EXPECT_LT (maxDiff, 1.0e-6f);

    // A state that is not one, and a preset that is not one, are refused.
    juce::TemporaryFile junk { ".zorv" };
    junk.getFile().replaceWithText ("\xff\xfe not a state");
    for (const auto& option : { "--state-in", "--preset" })
    {
        args = base;
        args.addArray ({ "--out", out2.getFile().getFullPathName(), option, junk.getFile().getFullPathName() });
        out2.getFile().deleteFile();
        r = run (args);
        EXPECT_NE (r.exitCode, 0) << option << ": " << r.output;
        EXPECT_FALSE (out2.getFile().existsAsFile()) << option;
    }
}

TEST_F (RenderTool, PrintsTheOutputPeakAndWarnsAboveFullScale)
{
    struct Case
    {
        const char* what;
        juce::StringArray settings;
        bool overFullScale;
    };

    // The demo with the default settings must stay below full scale; the compressor's +30 dB of
    // make-up gain at its lowest threshold drives the same demo far over it.
    const Case cases[] {
        { "defaults", {}, false },
        { "loud compressor", { "--set", "compressMix=1", "--set", "compressThreshold=-40" }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray args { "--voice", demo.getChildFile ("voice.wav").getFullPathName(), "--midi",
                                 demo.getChildFile ("melody.mid").getFullPathName(), "--out",
                                 out.getFile().getFullPathName(), "--tail", "0.5" };
        args.addArray (c.settings);
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;

        double rate = 0.0;
        const auto audio = readWav (out.getFile(), rate);
        ASSERT_GT (audio.getNumSamples(), 0);
        const auto fileDb = juce::Decibels::gainToDecibels (audio.getMagnitude (0, audio.getNumSamples()));

        juce::String printed;
        for (const auto& line : juce::StringArray::fromLines (r.output))
            if (line.startsWith ("peak: "))
                printed = line.fromFirstOccurrenceOf ("peak: ", false, false);

        ASSERT_TRUE (printed.endsWith (" dBFS")) << r.output;
        EXPECT_NEAR (printed.getDoubleValue(), fileDb, 0.051) << r.output;
        EXPECT_EQ (fileDb > 0.0f, c.overFullScale) << fileDb;
        EXPECT_EQ (r.output.contains ("warning: the output peaks at " + printed + ", above full scale"), c.overFullScale) << r.output;
    }
}

namespace
{
/** Writes `seconds` of a steady vowel-like buzz (110 Hz, harmonics falling by 6 dB
    an octave), mono, as a float WAV: a voice that gives every note the same shape. */
void writeBuzzVoice (const juce::File& file, double rate, double seconds)
{
    juce::AudioBuffer<float> noise (1, (int) (rate * seconds));
    for (int i = 0; i < noise.getNumSamples(); ++i)
    {
        double v = 0.0;
        for (int h = 1; 110.0 * h < 8000.0; ++h)
            v += 0.15 / h * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * h * i / rate);
        noise.setSample (0, i, (float) v);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 1, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
}

/** Writes one note (MIDI number `note`) at each start time [s], each `length` long. */
void writeNotes (const juce::File& file, const std::vector<double>& starts, double length, int note)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0); // 120 bpm: 960 ticks a second
    for (const auto start : starts)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), std::round (start * 960.0));
        track.addEvent (juce::MidiMessage::noteOff (1, note), std::round ((start + length) * 960.0));
    }
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    midi.writeTo (out);
}

/** Where a note starts in `audio` [samples]: the first point, from `from` on, where
    the level over 2 ms reaches half the note's steady level (the median level
    from a quarter to three quarters of a note's length after `from`). */
double noteOnset (const float* audio, int from, int noteLength)
{
    const int window = noteLength / 64;
    const auto levelAt = [&] (int i) { return SignalAnalysis::rms (audio + i - window / 2, window); };
    std::vector<double> middle;
    for (int i = from + noteLength / 4; i < from + 3 * noteLength / 4; i += window)
        middle.push_back (levelAt (i));
    std::sort (middle.begin(), middle.end());
    const double half = 0.5 * middle[middle.size() / 2];
    int i = from;
    while (i < from + noteLength && levelAt (i) < half)
        ++i;
    return i;
}
} // namespace

TEST_F (RenderTool, AutomationMovesThePitchAtTheAskedTimesAndOnsetsStayAtTheLatency)
{
    constexpr double rate = 48000.0;
    juce::TemporaryFile voice { ".wav" }, notes { ".mid" };
    writeBuzzVoice (voice.getFile(), rate, 7.5);

    // Notes before the first move, and after each move from 0.3 s on (the shifter
    // has then produced output at the new pitch). The moves stay within a few
    // semitones: further away the stretcher smears a held note's attack over much
    // of a frame, and where its half level falls then moves by a millisecond or
    // more with the pitch (the shifter's own test measures clicks there).
    struct Move
    {
        double at, pitch;
    };
    const Move moves[] { { 0.0, 0.0 }, { 1.8, -5.0 }, { 3.6, 4.0 }, { 5.4, 0.0 } };
    constexpr int notesPerMove = 6;
    constexpr double noteLength = 0.15;
    std::vector<double> starts;
    for (const auto& m : moves)
        for (int k = 0; k < notesPerMove; ++k)
            starts.push_back (m.at + 0.3 + 0.25 * k + 0.0013 * k); // phases against the shifter's blocks differ
    writeNotes (notes.getFile(), starts, noteLength, 57); // A3, 220 Hz

    const auto r = run ({ "--voice", voice.getFile().getFullPathName(), "--midi", notes.getFile().getFullPathName(),
                          "--out", out.getFile().getFullPathName(), "--tail", "0.3",
                          "--automate", "pitch=-5@1.8", "--automate", "pitch=4@3.6", "--automate", "pitch=0@5.4" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const int latency = r.output.fromFirstOccurrenceOf ("latency: ", false, false).getIntValue();
    ASSERT_GT (latency, 0) << r.output;

    double readRate = 0.0;
    const auto audio = readWav (out.getFile(), readRate);
    ASSERT_EQ (readRate, rate);
    const float* left = audio.getReadPointer (0);
    const int length = (int) (noteLength * rate);

    // Each note at the pitch in effect when it was played, and its onset where the
    // notes before the first move put it: their delay is the latency plus what the
    // talkbox itself takes (which the reported latency leaves out).
    double reference = 0.0;
    for (size_t m = 0; m < std::size (moves); ++m)
    {
        double delay = 0.0;
        for (int k = 0; k < notesPerMove; ++k)
        {
            const int noteAt = (int) std::lround (starts[m * notesPerMove + (size_t) k] * rate);
            const int heard = noteAt + latency;
            const double expected = 220.0 * std::exp2 (moves[m].pitch / 12.0);
            const double f = SignalAnalysis::estimateFundamentalHz (left + heard + length / 4, length / 2, rate, 80.0, 600.0);
            EXPECT_NEAR (f, expected, 0.03 * expected) << "note " << k << " after the move at " << moves[m].at << " s";
            delay += noteOnset (left, heard, length) - noteAt;
        }
        delay /= notesPerMove;
        if (m == 0)
        {
            reference = delay;
            EXPECT_GE (reference, latency);
        }
        else
            EXPECT_NEAR (delay, reference, 0.001 * rate) << "onsets after the move at " << moves[m].at << " s";
    }
}

namespace
{
/** `value` as a user would type it: the fewest decimals that read back as that float
    ("0.1", "20000", "-24"). */
juce::String typedForm (float value)
{
    for (int decimals = 0;; ++decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, (double) value);
        if (std::strtof (text, nullptr) == value)
            return text;
    }
}
} // namespace

TEST_F (RenderTool, EveryParameterTakesItsOwnRangeEnds)
{
    constexpr double rate = 48000.0;
    juce::TemporaryFile voice { ".wav" }, notes { ".mid" }, state { ".bin" };
    writeBuzzVoice (voice.getFile(), rate, 0.3);
    writeNotes (notes.getFile(), { 0.05 }, 0.2, 57);

    struct Bound
    {
        juce::String id;
        float start, end;
    };
    std::vector<Bound> bounds;
    {
        ZQZorvelAudioProcessor processor;
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                bounds.push_back ({ ranged->getParameterID(), ranged->getNormalisableRange().start, ranged->getNormalisableRange().end });
    }
    ASSERT_EQ (bounds.size(), 31u);

    // Every parameter at its start, then every one at its end, once through --set
    // and once through --automate (at time 0, so the saved state holds it).
    for (const bool automate : { false, true })
        for (const bool atEnd : { false, true })
        {
            SCOPED_TRACE (juce::String (automate ? "--automate" : "--set") + (atEnd ? " at the ends" : " at the starts"));
            juce::StringArray args { "--voice", voice.getFile().getFullPathName(), "--midi", notes.getFile().getFullPathName(),
                                     "--out", out.getFile().getFullPathName(), "--tail", "0",
                                     "--state-out", state.getFile().getFullPathName() };
            for (const auto& b : bounds)
            {
                const auto setting = b.id + "=" + typedForm (atEnd ? b.end : b.start);
                args.addArray ({ automate ? "--automate" : "--set", automate ? setting + "@0" : setting });
            }
            out.getFile().deleteFile();
            state.getFile().deleteFile();
            const auto r = run (args);
            EXPECT_EQ (r.exitCode, 0) << r.output;
            if (r.exitCode != 0)
                continue;

            double readRate = 0.0;
            const auto audio = readWav (out.getFile(), readRate);
            ASSERT_GT (audio.getNumSamples(), 0);
            for (int c = 0; c < audio.getNumChannels(); ++c)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (c, i))) << "channel " << c << ", sample " << i;

            // Each parameter landed on the bound itself.
            juce::MemoryBlock bytes;
            ASSERT_TRUE (state.getFile().loadFileAsData (bytes));
            ASSERT_GT (bytes.getSize(), 9u);
            const auto saved = juce::parseXML (juce::String::fromUTF8 ((const char*) bytes.getData() + 8, (int) bytes.getSize() - 9));
            ASSERT_NE (saved, nullptr);
            for (const auto& b : bounds)
            {
                auto* param = saved->getChildByAttribute ("id", b.id);
                ASSERT_NE (param, nullptr) << b.id;
                EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), atEnd ? b.end : b.start) << b.id;
            }
        }
}
