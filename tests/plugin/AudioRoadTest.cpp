#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"
#include "support/SignalAnalysis.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

namespace
{
juce::MidiBuffer noteAt (int note, int onSample, int offSample = -1)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), onSample);
    if (offSample >= 0)
        midi.addEvent (juce::MidiMessage::noteOff (1, note), offSample);
    return midi;
}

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
    TemporaryHome home;
};
} // namespace

TEST_F (AudioRoad, ParameterChangesBeforePreparationWaitForIt)
{
    ProcessorHarness h;
    h.set ("pitch", 12.0f);
    h.set ("formant", -12.0f);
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

    h.processor.apvts.getParameter ("currentPresetIndex")->setValueNotifyingHost (0.5f);
    EXPECT_DOUBLE_EQ (h.processor.pitchRatio.load(), 1.0);
}

TEST_F (AudioRoad, VoiceOnANoteGivesTheTalkboxAtTheNotesPitch)
{
    ProcessorHarness h;
    h.prepare (48000.0, 512);
    const int length = 48000;
    const auto out = h.render (ProcessorHarness::vowel (140.0, length, 48000.0), noteAt (45, 0), 512);
    ASSERT_TRUE (allFinite (out));
    const float* late = out.getReadPointer (0) + length / 2;
    EXPECT_GT (SignalAnalysis::rms (late, length / 2), 0.01);
    EXPECT_NEAR (SignalAnalysis::estimateFundamentalHz (late, 8192, 48000.0, 60.0, 500.0), 110.0, 2.0);
    for (int i = 0; i < length; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));
}

TEST_F (AudioRoad, SilentVoiceOrNoNoteIsSilent)
{
    ProcessorHarness h;
    h.prepare (44100.0, 256);
    const auto muted = h.render (std::vector<float> (20000, 0.0f), noteAt (57, 0), 256);
    EXPECT_EQ (muted.getMagnitude (0, muted.getNumSamples()), 0.0f);
    EXPECT_EQ (h.processor.talkboxLevelDb.load(), -60.0f);
    EXPECT_EQ (h.processor.outputLevelDb.load(), -60.0f);

    ProcessorHarness h2;
    h2.prepare (44100.0, 256);
    const auto noNote = h2.render (ProcessorHarness::vowel (140.0, 20000, 44100.0), {}, 256);
    EXPECT_EQ (noNote.getMagnitude (0, noNote.getNumSamples()), 0.0f);
}

TEST_F (AudioRoad, InputMeterReadsRmsAndClamps)
{
    ProcessorHarness h;
    h.prepare (48000.0, 480);
    h.render (ProcessorHarness::sine (1000.0, 1.0f, 480, 48000.0), {}, 480);
    EXPECT_NEAR (h.processor.inputLevelDb.load(), -3.0103f, 0.001f);
    h.render (ProcessorHarness::sine (1000.0, 2.0f, 480, 48000.0), {}, 480);
    EXPECT_EQ (h.processor.inputLevelDb.load(), 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    h.processor.processBlock (empty, midi);
    EXPECT_EQ (h.processor.inputLevelDb.load(), -60.0f);
    EXPECT_EQ (h.processor.talkboxLevelDb.load(), -60.0f);
    EXPECT_EQ (h.processor.outputLevelDb.load(), -60.0f);
}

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
        ASSERT_EQ (h.processor.getTotalNumInputChannels(), c.in);
        ASSERT_EQ (h.processor.getTotalNumOutputChannels(), c.out);
        h.prepare (48000.0, 512);
        const auto out = h.render (ProcessorHarness::vowel (140.0, 24000, 48000.0), noteAt (57, 0), 512);
        EXPECT_TRUE (allFinite (out));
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
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (h.processor.wrapperType, juce::AudioProcessor::wrapperType_VST3);

    const auto setFor = [] (int n)
    {
        return n == 0 ? juce::AudioChannelSet::disabled() : n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };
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
        io.setSize (2, n, false, false, true);
        io.clear();
        io.copyFrom (0, 0, voice.data() + pos, n);
        blockMidi.clear();
        blockMidi.addEvents (midi, pos, n, -pos);
        h.processor.processBlock (io, blockMidi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, io, c, 0, n);
    }
    ASSERT_TRUE (allFinite (out));
    const float* late = out.getReadPointer (0) + 24000;
    EXPECT_GT (SignalAnalysis::rms (late, 24000), 0.01);
    EXPECT_NEAR (SignalAnalysis::estimateFundamentalHz (late, 8192, 48000.0, 60.0, 500.0), 110.0, 2.0);
    EXPECT_GT (out.getMagnitude (1, 24000, 24000), 0.01f);
}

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
            float maxDiff = 0.0f;
            for (int i = 0; i < out.getNumSamples(); ++i)
                maxDiff = std::max (maxDiff, std::abs (out.getSample (0, i) - expected.getSample (0, i)));
            EXPECT_LT (maxDiff, 1.0e-5f);
        }
    }
}

TEST_F (AudioRoad, NoAllocationInSteadyStateBlocks)
{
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
        midi.ensureSize (1024);
        const auto block = [&] (bool withNote)
        {
            io.copyFrom (0, 0, voice.data(), 512);
            io.copyFrom (1, 0, voice.data(), 512);
            midi.clear();
            if (withNote)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 10);
            h.processor.processBlock (io, midi);
        };
        for (int i = 0; i < 50; ++i) // past the logged blocks and the first designs
            block (i == 0);

        AllocationCounter counter;
        for (int i = 0; i < 200; ++i)
            block (i % 50 == 0);
        EXPECT_EQ (counter.count(), 0u);
    }
}

TEST_F (AudioRoad, LatencyIsTheShiftersStartDelayAtEveryRate)
{
    ProcessorHarness h;
    EXPECT_EQ (h.processor.getLatencySamples(), 0);
    h.prepare (48000.0, 512);
    const int at48 = h.processor.getLatencySamples();
    EXPECT_EQ (at48, h.processor.pitchShifterStage.getStartDelay());
    EXPECT_GT (at48, 0);
    EXPECT_LT (at48, 48000 / 10) << "under 100 ms";
    h.prepare (48000.0, 512);
    EXPECT_EQ (h.processor.getLatencySamples(), at48);
    h.prepare (96000.0, 512);
    EXPECT_EQ (h.processor.getLatencySamples(), h.processor.pitchShifterStage.getStartDelay());
    EXPECT_NE (h.processor.getLatencySamples(), at48);
}
