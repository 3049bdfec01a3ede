/*
 * Plays the whole audio processor as a host would: parameters are set, the processor is prepared,
 * then voice samples and MIDI go through in blocks and the resulting audio, meters, latency or
 * heap use is checked. Most tests take a synthetic voice from the harness and a held note from a
 * small helper, and judge the later part of the output, once the start has passed. The last test
 * has no fixed answer to compare with. It runs the same processing units by hand, with settings
 * read from the processor under test, and compares the two outputs sample by sample.
 */
#include "dsp/SynthWaveform.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"
#include "support/SignalAnalysis.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

namespace
{
// With offSample left at -1 the note is never released, so it sounds to the end of the render.
// Zero is a valid release position, hence the test for >= 0.
juce::MidiBuffer noteAt (int note, int onSample, int offSample = -1)
{
    juce::MidiBuffer midi;
    // The cast to uint8 picks the overload that takes a velocity from 0 to 127; a float argument
    // would be read on a scale from 0 to 1.
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), onSample);
    if (offSample >= 0)
        midi.addEvent (juce::MidiMessage::noteOff (1, note), offSample);
    return midi;
}

// Needed beside the level and difference checks because std::max (maxDiff, NaN) returns maxDiff,
// so a NaN sample would leave a running maximum untouched and go unseen. A buffer with no samples
// counts as finite.
bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// The log writes into the user's folders; keep them out of the real home.
class AudioRoad : public ::testing::Test
{
protected:
    // The test framework builds a new fixture for each test, so this member exists before the test
    // body creates a processor and is destroyed after that processor is gone.
    TemporaryHome home;
};
} // namespace

// The ratios follow 2^(semitones / 12): +12 gives 2.0, -12 gives 0.5 and -24 gives 0.25. A change
// reaches them at once only while the processor is prepared; otherwise the next prepare picks up
// the parameter's current value.
TEST_F (AudioRoad, ParameterChangesBeforePreparationWaitForIt)
{
    ProcessorHarness h;
    h.set ("pitch", 12.0f);
    h.set ("formant", -12.0f);
    // Still the starting ratio, though the parameter already stands at 12.
    EXPECT_DOUBLE_EQ (h.processor.pitchRatio.load(), 1.0);
    h.prepare (48000.0, 512);
    EXPECT_DOUBLE_EQ (h.processor.pitchRatio.load(), 2.0);
    EXPECT_DOUBLE_EQ (h.processor.formantRatio.load(), 0.5);

    h.set ("pitch", -24.0f);
    EXPECT_DOUBLE_EQ (h.processor.pitchRatio.load(), 0.25);

    h.processor.releaseResources();
    h.set ("pitch", 0.0f);
    EXPECT_DOUBLE_EQ (h.processor.pitchRatio.load(), 0.25) << "released: the change waits for the next preparation";
    h.prepare (48000.0, 512);
    EXPECT_DOUBLE_EQ (h.processor.pitchRatio.load(), 1.0);

    // The argument is a normalised position from 0 to 1, not an index. Moving this parameter must
    // leave the pitch ratio alone.
    h.processor.apvts.getParameter ("currentPresetIndex")->setValueNotifyingHost (0.5f);
    EXPECT_DOUBLE_EQ (h.processor.pitchRatio.load(), 1.0);
}

// Note 45 is 440 * 2^((45 - 69) / 12) = 110 Hz while the voice is a vowel at 140 Hz. Finding 110
// Hz within 2 Hz therefore shows that the note sets the pitch and the voice does not leak through
// with its own.
TEST_F (AudioRoad, VoiceOnANoteGivesTheTalkboxAtTheNotesPitch)
{
    ProcessorHarness h;
    h.prepare (48000.0, 512);
    const int length = 48000;
    const auto out = h.render (ProcessorHarness::vowel (140.0, length, 48000.0), noteAt (45, 0), 512);
    ASSERT_TRUE (allFinite (out));
    // Measuring starts at sample 24000, half a second in, well beyond the processor's latency and
    // the onset of the note.
    const float* late = out.getReadPointer (0) + length / 2;
    EXPECT_GT (SignalAnalysis::rms (late, length / 2), 0.01);
    EXPECT_NEAR (SignalAnalysis::estimateFundamentalHz (late, 8192, 48000.0, 60.0, 500.0), 110.0, 2.0);
    // The two channels must match bit for bit. ASSERT rather than EXPECT ends the test at the
    // first mismatch instead of reporting up to 48000 of them.
    for (int i = 0; i < length; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));
}

// The output needs both a voice and a note. Each is left out in turn, and the result must be
// exactly zero, not merely quiet.
TEST_F (AudioRoad, SilentVoiceOrNoNoteIsSilent)
{
    ProcessorHarness h;
    h.prepare (44100.0, 256);
    const auto muted = h.render (std::vector<float> (20000, 0.0f), noteAt (57, 0), 256);
    EXPECT_EQ (muted.getMagnitude (0, muted.getNumSamples()), 0.0f);
    // Silence has no finite level in decibels, so the meters stop at a floor of -60.
    EXPECT_EQ (h.processor.talkboxLevelDb.load(), -60.0f);
    EXPECT_EQ (h.processor.outputLevelDb.load(), -60.0f);

    // A second processor, so nothing held or ringing from the first render can influence the case
    // without a note.
    ProcessorHarness h2;
    h2.prepare (44100.0, 256);
    const auto noNote = h2.render (ProcessorHarness::vowel (140.0, 20000, 44100.0), {}, 256);
    EXPECT_EQ (noNote.getMagnitude (0, noNote.getNumSamples()), 0.0f);
}

// A full-scale sine has an RMS of 1 / sqrt (2), and 20 * log10 (0.7071) = -3.0103 dB. The 480
// samples are one block and exactly ten periods of 1000 Hz at 48 kHz, so no partial period
// disturbs the figure. Amplitude 2 would read about +3.01 dB and is clamped to 0.
TEST_F (AudioRoad, InputMeterReadsRmsAndClamps)
{
    ProcessorHarness h;
    h.prepare (48000.0, 480);
    h.render (ProcessorHarness::sine (1000.0, 1.0f, 480, 48000.0), {}, 480);
    EXPECT_NEAR (h.processor.inputLevelDb.load(), -3.0103f, 0.001f);
    h.render (ProcessorHarness::sine (1000.0, 2.0f, 480, 48000.0), {}, 480);
    EXPECT_EQ (h.processor.inputLevelDb.load(), 0.0f);

    // An empty block has no samples to average. The meters must drop to the floor instead of
    // keeping the 0 dB of the block before.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    h.processor.processBlock (empty, midi);
    EXPECT_EQ (h.processor.inputLevelDb.load(), -60.0f);
    EXPECT_EQ (h.processor.talkboxLevelDb.load(), -60.0f);
    EXPECT_EQ (h.processor.outputLevelDb.load(), -60.0f);
}

// The note has no note-off, so it is still held when the processor is released. After the second
// prepare the same voice comes in without MIDI; a surviving note or leftover talkbox state would
// make the output differ from zero.
TEST_F (AudioRoad, ReleaseStopsNotesAtOnceAndClearsTheTalkbox)
{
    ProcessorHarness h;
    h.prepare (48000.0, 512);
    const auto voice = ProcessorHarness::vowel (140.0, 24000, 48000.0);
    h.render (voice, noteAt (57, 0), 512);
    h.processor.releaseResources();
    h.prepare (48000.0, 512);
    const auto after = h.render (voice, {}, 512);
    EXPECT_EQ (after.getMagnitude (0, after.getNumSamples()), 0.0f) << "no note survives a release";
}

TEST_F (AudioRoad, BusLayouts)
{
    struct Case
    {
        int in, out;
    };
    for (auto c : { Case { 0, 2 }, Case { 1, 1 }, Case { 1, 2 }, Case { 2, 1 }, Case { 2, 2 } })
    {
        SCOPED_TRACE (juce::String (c.in) + " in, " + juce::String (c.out) + " out");
        ProcessorHarness h (c.in, c.out);
        // Confirms that the processor really took the requested layout; otherwise the rest of the
        // case would test some other one.
        ASSERT_EQ (h.processor.getTotalNumInputChannels(), c.in);
        ASSERT_EQ (h.processor.getTotalNumOutputChannels(), c.out);
        h.prepare (48000.0, 512);
        const auto out = h.render (ProcessorHarness::vowel (140.0, 24000, 48000.0), noteAt (57, 0), 512);
        EXPECT_TRUE (allFinite (out));
        // Peak over all output channels in the second half of the 24000 samples.
        const float level = out.getMagnitude (0, 12000, 12000);
        if (c.in == 0)
            EXPECT_EQ (level, 0.0f) << "a disabled input gives the talkbox a silent voice";
        else
            EXPECT_GT (level, 0.01f);
    }
}

// As a VST3 the plug-in keeps stereo buses: Ardour 7.3 asks for a mono input on
// a mono track yet passes two channels, and the framework's wrapper silences a
// bus whose channel count differs from the arrangement it accepted. The
// wrapper's own steps are replayed here: the layout check for the host's
// request, the fallback it then applies bus by bus, and a block with the voice
// on the first channel only, as the host fills a stereo input from a mono track.
TEST_F (AudioRoad, Vst3KeepsStereoBusesSoAMonoTrackStillReachesTheVoice)
{
    // The wrapper announces its type to the processor it is about to create.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    ProcessorHarness h;
    // The type is picked up while the processor is being constructed, so it has to be set before
    // the harness and put back afterwards, or later processors in the same process would also
    // count as VST3.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (h.processor.wrapperType, juce::AudioProcessor::wrapperType_VST3);

    const auto setFor = [] (int n)
    {
        return n == 0 ? juce::AudioChannelSet::disabled() : n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };
    // Starts from the current layout and replaces just the first input and first output bus, in a
    // copy; the processor itself is not changed.
    const auto layoutFor = [&] (int in, int out)
    {
        auto layout = h.processor.getBusesLayout();
        layout.getChannelSet (true, 0) = setFor (in);
        layout.getChannelSet (false, 0) = setFor (out);
        return layout;
    };
    struct Case
    {
        int in, out;
        bool supported;
    };
    // As VST3 the output must be stereo and the input stereo or disabled. The mono combinations
    // refused here are accepted in the BusLayouts test, where the processor is not marked as VST3.
    for (auto c : { Case { 2, 2, true }, Case { 0, 2, true }, Case { 1, 2, false }, Case { 1, 1, false },
                    Case { 2, 1, false }, Case { 0, 1, false } })
    {
        SCOPED_TRACE (juce::String (c.in) + " in, " + juce::String (c.out) + " out");
        EXPECT_EQ (h.processor.checkBusesLayoutSupported (layoutFor (c.in, c.out)), c.supported);
    }

    // Ardour's request for a mono track; refused, the wrapper keeps what each bus accepts.
    const auto requested = layoutFor (1, 2);
    ASSERT_FALSE (h.processor.checkBusesLayoutSupported (requested));
    auto fallback = h.processor.getBusesLayout();
    // The return value is ignored because the useful result is what each call leaves in fallback.
    // The mono request for the input is not taken over and the stereo request for the output
    // already fits, so both buses end up with two channels.
    for (const bool isInput : { true, false })
        h.processor.getBus (isInput, 0)->isLayoutSupported (requested.getChannelSet (isInput, 0), &fallback);
    ASSERT_TRUE (h.processor.setBusesLayoutWithoutEnabling (fallback));
    ASSERT_EQ (h.processor.getTotalNumInputChannels(), 2) << "the two channels the host hands over";
    ASSERT_EQ (h.processor.getTotalNumOutputChannels(), 2);

    h.prepare (48000.0, 512);
    const auto voice = ProcessorHarness::vowel (140.0, 48000, 48000.0);
    const auto midi = noteAt (45, 0);
    juce::AudioBuffer<float> io (2, 512), out (2, (int) voice.size());
    juce::MidiBuffer blockMidi;
    for (int pos = 0; pos < (int) voice.size(); pos += 512)
    {
        const int n = juce::jmin (512, (int) voice.size() - pos);
        // 48000 samples make 93 blocks of 512 and a last one of 384. The final argument lets the
        // buffer shrink without giving up its memory.
        io.setSize (2, n, false, false, true);
        // Processing is in place, so the buffer still holds the previous block's output. Without
        // clearing, the second channel would carry that instead of the silence this case is about.
        io.clear();
        io.copyFrom (0, 0, voice.data() + pos, n);
        blockMidi.clear();
        // Takes the events from pos up to pos + n and shifts them by -pos, since a block's MIDI
        // positions count from its own start.
        blockMidi.addEvents (midi, pos, n, -pos);
        h.processor.processBlock (io, blockMidi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, io, c, 0, n);
    }
    ASSERT_TRUE (allFinite (out));
    const float* late = out.getReadPointer (0) + 24000;
    EXPECT_GT (SignalAnalysis::rms (late, 24000), 0.01);
    EXPECT_NEAR (SignalAnalysis::estimateFundamentalHz (late, 8192, 48000.0, 60.0, 500.0), 110.0, 2.0);
    // The voice entered on the first channel alone, yet the second output channel must sound too.
    EXPECT_GT (out.getMagnitude (1, 24000, 24000), 0.01f);
}

// The voice length of 24576 is a multiple of each non-zero block size except 511, which ends with
// a short block of 48 samples. The note at sample 100 falls inside a block for most sizes; with 64
// it is at offset 36 of the second block.
TEST_F (AudioRoad, AnyBlockLengthUpToFarBeyondThePreparedOne)
{
    ProcessorHarness reference;
    reference.prepare (48000.0, 512);
    const auto voice = ProcessorHarness::vowel (140.0, 3 * 8192, 48000.0);
    const auto expected = reference.render (voice, noteAt (57, 100), 512);

    for (int block : { 0, 1, 64, 511, 4096, 8192 })
    {
        SCOPED_TRACE (block);
        ProcessorHarness h;
        h.prepare (48000.0, 512);
        // With no samples there is nothing to compare; the case passes if the call returns
        // normally, even with a note in its MIDI.
        if (block == 0)
        {
            juce::AudioBuffer<float> empty (2, 0);
            auto midi = noteAt (57, 0);
            h.processor.processBlock (empty, midi);
            continue;
        }
        const auto out = h.render (voice, noteAt (57, 100), block);
        ASSERT_TRUE (allFinite (out));
        EXPECT_GT (out.getMagnitude (0, out.getNumSamples() / 2, out.getNumSamples() / 2), 0.01f);
        // Blocks longer than prepared run in pieces of the prepared size: the
        // same samples as the host sending those pieces itself.
        if (block % 512 == 0)
        {
            // Reached for 4096 and 8192, which split into 8 and 16 pieces of 512. The other sizes
            // are held to finite and audible output only.
            float maxDiff = 0.0f;
            for (int i = 0; i < out.getNumSamples(); ++i)
                maxDiff = std::max (maxDiff, std::abs (out.getSample (0, i) - expected.getSample (0, i)));
            EXPECT_LT (maxDiff, 1.0e-5f);
        }
    }
}

TEST_F (AudioRoad, NoAllocationFromTheFirstBlock)
{
    // Without a working counter the zero below would prove nothing, so the test reports itself as
    // skipped rather than passed.
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "sanitizer build";
    for (bool effects : { false, true })
    {
        SCOPED_TRACE (effects ? "every insert on" : "inserts off");
        ProcessorHarness h;
        if (effects)
            for (auto [id, value] : { std::pair { "eqMix", 1.0f }, { "colorMix", 1.0f }, { "compressMix", 1.0f },
                                      { "spaceMix", 1.0f }, { "spaceType", 2.0f }, { "micPos", 0.3f }, { "pitch", 5.0f } })
                h.set (id, value);
        h.prepare (48000.0, 512);
        const auto voice = ProcessorHarness::vowel (140.0, 512, 48000.0);
        juce::AudioBuffer<float> io (2, 512);
        juce::MidiBuffer midi;
        // Storage is reserved before counting begins, and clear() keeps it, so adding a note in
        // the loop does not allocate on the test's own account.
        midi.ensureSize (1024);
        const auto block = [&] (bool withNote)
        {
            // The previous call overwrote the buffer with its output, so the voice is copied in
            // again for each block.
            io.copyFrom (0, 0, voice.data(), 512);
            io.copyFrom (1, 0, voice.data(), 512);
            midi.clear();
            if (withNote)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10);
            h.processor.processBlock (io, midi);
        };
        // The logged blocks and the units' first designs included.
        AllocationCounter counter;
        // 250 blocks of 512 are about 2.7 seconds at 48 kHz. A note-on comes at blocks 0, 50, 100,
        // 150 and 200 without any note-off, so retriggering a held key is covered too.
        for (int i = 0; i < 250; ++i)
            block (i % 50 == 0);
        EXPECT_EQ (counter.count(), 0u);
    }
}

// Latency is counted in samples, is zero until the first prepare and depends on the sample rate.
TEST_F (AudioRoad, LatencyIsTheShifterStagesAtEveryRate)
{
    ProcessorHarness h;
    EXPECT_EQ (h.processor.getLatencySamples(), 0);
    h.prepare (48000.0, 512);
    const int at48 = h.processor.getLatencySamples();
    // The shifter's start delay and the shifter block the stage's FIFO starts with.
    EXPECT_EQ (at48, h.processor.pitchShifterStage.getStartDelay() + 512);
    EXPECT_EQ (at48, h.processor.pitchShifterStage.getLatency());
    EXPECT_GT (at48, 0);
    EXPECT_LT (at48, 48000 / 10) << "under 100 ms";
    // Preparing again at the same rate must give the same figure, not add to it.
    h.prepare (48000.0, 512);
    EXPECT_EQ (h.processor.getLatencySamples(), at48);
    h.prepare (96000.0, 512);
    EXPECT_EQ (h.processor.getLatencySamples(), h.processor.pitchShifterStage.getLatency());
    EXPECT_NE (h.processor.getLatencySamples(), at48);
}

namespace
{
/** The road rebuilt from its units in the processor's order: voice, gate, synthesizer,
    talkbox, copy-out, sibilance, vowel filter, pitch and formant shifter, the fixed +9 dB,
    EQ, colour, compressor and space reverb. Each unit is prepared and set as the processor
    prepares and updates it, from the values of the processor's own parameter tree, so a
    change inside a unit changes this reference too; what differs from the processor is only
    a difference in the road. */
struct UnitRoad
{
    Synth synth;
    juce::dsp::NoiseGate<float> gate;
    LpcTalkBox talkbox;
    SibilanceDetector sibilance;
    VowelChangerFormantFilter<float> vowel;
    PitchShifterStage<zorvel::RubberBandLiveShifter> shifter;
    VocalEQ eq;
    ColorSaturation colour;
    VocalCompressor compressor;
    SpaceReverb space;
    // Scratch space sized once for maximumBlock; process must not be given a longer block. The
    // voice is mono, the talkbox result and the reverb's working buffer are stereo.
    juce::AudioBuffer<float> voice, talk, wet;
    double pitchRatio = 1.0, formantRatio = 1.0;
    int glideSamples = 0; // how long a note change lasts at the shifter
    // Handed to the reverb with each block, unlike its type, tail and width, which are set once.
    float spaceMix = 0.0f, spaceGain = 0.0f;

    // Parameters are read once, here, so they must have their final values before construction;
    // later changes in the settings do not reach the units.
    UnitRoad (ZQZorvelAudioProcessor& settings, double rate, int maximumBlock)
    {
        // Gives the value in the parameter's own units, not normalised. An unknown id yields a
        // null pointer, so the names must exist in the tree.
        const auto value = [&settings] (const char* id) { return settings.apvts.getRawParameterValue (id)->load(); };

        talkbox.prepare (rate);
        sibilance.prepare (rate, maximumBlock);
        synth.setCurrentPlaybackSampleRate (rate);
        gate.prepare ({ rate, (juce::uint32) maximumBlock, 1 });
        gate.setAttack (10.0f);
        gate.setRelease (100.0f);
        // At 100:1 the gate all but shuts: a level 1 dB under the threshold is turned down by
        // about 99 dB.
        gate.setRatio (100.0f);
        vowel.prepare ((float) rate);
        eq.prepare (rate, maximumBlock);
        colour.prepare (rate, maximumBlock);
        compressor.prepare (rate, maximumBlock);
        space.prepare (rate, maximumBlock);
        voice.setSize (1, maximumBlock);
        talk.setSize (2, maximumBlock);
        wet.setSize (2, maximumBlock);

        synth.setWaveform (SynthWaveform::nameForShape (value ("waveShape")));
        synth.setPitchBendRange (value ("pitchBend"));
        // Legato is a switch read as a float, on above 0.5. It reduces the synthesizer to one
        // voice.
        synth.setVoiceCount (value ("legato") > 0.5f ? 1 : Synth::polyphonicVoiceCount);
        synth.setLegatoMode (value ("legato") > 0.5f);
        synth.setGlideSamples (Synth::glideLengthInSamples (rate, value ("glideSpeed")));
        // Without legato the shifter is told that note changes happen at once, whatever glide
        // speed is set.
        glideSamples = value ("legato") > 0.5f ? (int) Synth::glideLengthInSamples (rate, value ("glideSpeed")) : 0;
        // These talkbox settings are constants with no parameter behind them, like the gate's
        // times and ratio above. If the processor's own constants change, these must change with
        // them or the comparison fails.
        talkbox.setWet (0.3f);
        talkbox.setDry (0.0f);
        talkbox.setQuality (1.0f);
        talkbox.setSwap (0.0f);
        talkbox.recalc();
        sibilance.setMicPos (value ("micPos"));
        vowel.setCharacter (value ("character"));
        gate.setThreshold (value ("gateThreshold"));
        // With the settings used below, +3 semitones gives about 1.189 and a formant of -2 about
        // 0.891.
        pitchRatio = std::pow (2.0, value ("pitch") / 12.0);
        formantRatio = std::pow (2.0, value ("formant") / 12.0);
        eq.params.write (value ("eqMix"), value ("eqGain"), value ("eqLopassFreq"), value ("eqBellFreq"), value ("eqHighpassFreq"));
        colour.params.write (value ("colorMix"), value ("colorGain"), (int) value ("colorType"), value ("colorDrive"), value ("colorTone"));
        compressor.params.write (value ("compressMix"), value ("compressGain"), value ("compressThreshold"),
                                 value ("compressAttack"), value ("compressRelease"));
        space.setParameters ((int) value ("spaceType"), value ("spaceTail"), value ("spaceWidth"));
        spaceMix = value ("spaceMix");
        spaceGain = value ("spaceGain");

        shifter.prepare (rate, maximumBlock);
    }

    /** One host block in place: buffer channel 0 carries the voice, a finite one well within
        the level the processor passes on unchanged. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();
        const int channels = buffer.getNumChannels();

        // The voice is saved first because the same buffer is then cleared and filled by the
        // synthesizer.
        juce::FloatVectorOperations::copy (voice.getWritePointer (0), buffer.getReadPointer (0), n);
        // A view of the first n samples, not a copy, so the gate works directly on the stored
        // voice. The talkbox and the sibilance stage below both receive this gated signal.
        juce::dsp::AudioBlock<float> voiceBlock (voice.getArrayOfWritePointers(), 1, 0, (size_t) n);
        gate.process (juce::dsp::ProcessContextReplacing<float> (voiceBlock));

        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c), n);
        synth.renderNextBlock (buffer, midi, 0, n);

        // Only channel 0 of the synthesizer's output goes in. The result lands in a separate
        // buffer and is copied back afterwards.
        talkbox.process (buffer.getReadPointer (0), voice.getReadPointer (0), talk.getWritePointer (0), talk.getWritePointer (1), n);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::copy (buffer.getWritePointer (c), talk.getReadPointer (std::min (c, 1)), n);

        sibilance.process (buffer, voice.getReadPointer (0), n);
        vowel.process (buffer);
        // Note-offs count as well as note-ons. The shifter has to hear of them before it processes
        // the block they belong to.
        for (const auto metadata : midi)
            if (metadata.getMessage().isNoteOnOrOff())
                shifter.notesChange (metadata.samplePosition, glideSamples);
        // Asked after the synthesizer has rendered, so the answer already takes this block's notes
        // into account.
        shifter.carrierSounds (synth.getLowestSoundingFrequency());
        shifter.process (buffer, pitchRatio, formantRatio);

        // 10^(9 / 20) = 2.818383. The place matters: the compressor reacts to level, so the same
        // gain applied after it would give a different sound.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.getWritePointer (c)[i] *= 2.818383f;

        eq.process (buffer, n);
        colour.process (buffer, n);
        compressor.process (buffer, n);
        space.process (buffer, n, spaceMix, spaceGain, wet);
    }
};
} // namespace

// Every unit at a setting of its own, against the same units run in the road's order.
TEST_F (AudioRoad, EveryStageRunsInItsPlaceWithTheFixedGain)
{
    struct Case
    {
        int inputs, outputs;
        double rate;
        int blockSize;
    };

    // The lengths are 36000 samples, exactly 75 blocks of 480, and 33075 samples, which leave a
    // last block of 307 after 64 blocks of 512. So both whole and short final blocks occur, in
    // stereo and in mono.
    for (const auto& c : { Case { 2, 2, 48000.0, 480 }, Case { 1, 1, 44100.0, 512 } })
    {
        SCOPED_TRACE (juce::String (c.outputs) + " channels, blocks of " + juce::String (c.blockSize));
        ProcessorHarness h (c.inputs, c.outputs);
        for (auto [id, value] : { std::pair { "waveShape", 0.9f }, { "pitchBend", 5.0f }, { "character", 0.6f },
                                  { "pitch", 3.0f }, { "formant", -2.0f }, { "gateThreshold", -50.0f }, { "micPos", 0.5f },
                                  { "eqMix", 0.8f }, { "eqGain", 6.0f }, { "eqBellFreq", 2000.0f },
                                  { "colorMix", 0.7f }, { "colorGain", -2.0f }, { "colorType", 1.0f }, { "colorDrive", 0.5f },
                                  { "colorTone", 0.6f }, { "compressMix", 0.9f }, { "compressGain", 1.0f },
                                  { "compressThreshold", -24.0f }, { "compressAttack", 5.0f }, { "compressRelease", 80.0f },
                                  { "spaceMix", 0.4f }, { "spaceGain", -3.0f }, { "spaceType", 0.0f }, { "spaceTail", 1.5f },
                                  { "spaceWidth", 0.7f } })
            h.set (id, value);
        // The order counts: parameters first, then the processor, then the reference, which reads
        // its settings from that same processor.
        h.prepare (c.rate, c.blockSize);
        UnitRoad reference (h.processor, c.rate, c.blockSize);

        // A vowel with a burst of noise (a sibilant) in it, two notes overlapping.
        const int length = (int) (0.75 * c.rate);
        auto voice = ProcessorHarness::vowel (140.0, length, c.rate);
        // A fixed seed repeats the same noise in each run.
        juce::Random random (3);
        // At 48 kHz the burst covers samples 12000 to 15599, with noise of up to 0.3 either way.
        for (int i = length / 3; i < length / 3 + length / 10; ++i)
            voice[(size_t) i] += 0.3f * (random.nextFloat() * 2.0f - 1.0f);
        juce::MidiBuffer midi;
        // At 48 kHz note 64 enters at sample 9000 while 57 is held until 18000, then remains
        // alone. The lowest sounding note therefore changes during the run, which the shifter is
        // told about.
        midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 80), length / 4);
        midi.addEvent (juce::MidiMessage::noteOff (1, 57), length / 2);

        // Input and output share one buffer, so it needs room for whichever side has more
        // channels.
        const int channels = std::max (c.inputs, c.outputs);
        juce::AudioBuffer<float> actual (channels, c.blockSize), expected (channels, c.blockSize);
        juce::MidiBuffer blockMidi;
        float peak = 0.0f, maxDifference = 0.0f;
        for (int pos = 0; pos < length; pos += c.blockSize)
        {
            const int n = std::min (c.blockSize, length - pos);
            for (auto* b : { &actual, &expected })
            {
                b->setSize (channels, n, false, false, true);
                b->clear();
                for (int ch = 0; ch < c.inputs; ++ch)
                    b->copyFrom (ch, 0, voice.data() + pos, n);
                // Rebuilt for each of the two runs, so nothing the first call does to the MIDI
                // buffer can reach the second.
                blockMidi.clear();
                blockMidi.addEvents (midi, pos, n, -pos);
                if (b == &actual)
                    h.processor.processBlock (*b, blockMidi);
                else
                    reference.process (*b, blockMidi);
            }
            for (int ch = 0; ch < c.outputs; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    peak = std::max (peak, std::abs (expected.getSample (ch, i)));
                    maxDifference = std::max (maxDifference, std::abs (actual.getSample (ch, i) - expected.getSample (ch, i)));
                }
        }
        // Two silent outputs would also agree perfectly; this makes sure there was something to
        // compare.
        EXPECT_GT (peak, 0.05f);
        // The limit scales with the peak, 120 dB below it: a peak of 0.5 allows a difference of
        // 0.0000005.
        EXPECT_LE (maxDifference, 1.0e-6f * peak);
    }
}
