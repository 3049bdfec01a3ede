/*
 * Drives a real processor's MIDI learn manager by hand, one step at a time. A block goes in
 * through processMidi, and runTimerCallbackNow then hands over a caught controller or applies
 * queued values to the mapped parameters, so checks of caught controllers and parameter values
 * come after a timer call. Learning goes from state 1 (waiting) to 2 (caught) to 3 (mapped), and
 * stopLearning returns it to 0.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
class MidiLearn : public ::testing::Test
{
protected:
    ZQZorvelAudioProcessor processor;
    // Refers into processor, which therefore has to be declared first.
    MidiLearnManager& manager = processor.midiLearnManager;
    int notifications = 0;

    void SetUp() override { manager.onLearnStateChanged = [this] { ++notifications; }; }

    // Places the messages at samples 0, 1, 2 and so on of a single block, so the manager meets
    // them in the order given.
    void send (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        int pos = 0;
        for (const auto& m : messages)
            midi.addEvent (m, pos++);
        manager.processMidi (midi);
    }

    float normalised (const char* id) { return processor.apvts.getParameter (id)->getValue(); }

    // Runs one whole learning pass and leaves the manager in state 3. The timer call has to come
    // before the mapping, because mapLearnedController does nothing until the caught controller
    // has been handed over.
    void learn (int channel, int cc, const char* id)
    {
        manager.startLearning();
        send ({ juce::MidiMessage::controllerEvent (channel, cc, 0) });
        manager.runTimerCallbackNow();
        manager.mapLearnedController (id);
    }
};
} // namespace

TEST_F (MidiLearn, LearnEndToEnd)
{
    manager.startLearning();
    EXPECT_EQ (manager.learnState, 1);
    EXPECT_EQ (notifications, 1);

    manager.mapLearnedController ("eqMix");
    EXPECT_EQ (manager.learnState, 1) << "nothing to map before a controller is caught";

    send ({ juce::MidiMessage::controllerEvent (3, 21, 100), juce::MidiMessage::controllerEvent (4, 22, 100) });
    EXPECT_EQ (manager.learnState, 1) << "the hand-over waits for the timer";
    manager.runTimerCallbackNow();
    EXPECT_EQ (manager.learnState, 2);
    EXPECT_EQ (manager.learnedCC, 21) << "the first controller of the block is caught";
    EXPECT_EQ (manager.learnedChannel, 3);
    EXPECT_EQ (notifications, 2);

    send ({ juce::MidiMessage::controllerEvent (5, 30, 1) });
    manager.runTimerCallbackNow();
    EXPECT_EQ (manager.learnedCC, 21) << "no further catch in state 2";

    manager.mapLearnedController ("eqMix");
    EXPECT_EQ (manager.learnState, 3);
    EXPECT_EQ (manager.lastMappedParamID, "eqMix");
    EXPECT_EQ (notifications, 3);

    // A controller value arrives as value / 127, so 64 gives about 0.504. The mapping already
    // works in state 3, before learning is stopped.
    for (auto [value, expected] : { std::pair { 127, 1.0f }, { 0, 0.0f }, { 64, 64.0f / 127.0f } })
    {
        send ({ juce::MidiMessage::controllerEvent (3, 21, value) });
        manager.runTimerCallbackNow();
        EXPECT_FLOAT_EQ (normalised ("eqMix"), expected);
    }

    manager.stopLearning();
    EXPECT_EQ (manager.learnState, 0);
    EXPECT_EQ (notifications, 4);
}

TEST_F (MidiLearn, MappedControllersDoNotMoveWhileWaitingForAController)
{
    learn (1, 7, "eqMix");
    manager.startLearning();
    // If the mapping acted, 127 would take eqMix to 1. In state 1 the event is caught for learning
    // instead, even though its controller is already mapped.
    send ({ juce::MidiMessage::controllerEvent (1, 7, 127) });
    manager.runTimerCallbackNow();
    EXPECT_FLOAT_EQ (normalised ("eqMix"), 0.0f);
    EXPECT_EQ (manager.learnState, 2);
}

TEST_F (MidiLearn, ReplacementRules)
{
    learn (1, 7, "eqMix");
    // Same controller, another parameter: colorMix takes the place of eqMix.
    learn (1, 7, "colorMix");
    auto m = manager.getMappings();
    ASSERT_EQ (m.size(), 1u);
    EXPECT_EQ (m[0].paramID, "colorMix");

    // Same parameter, another controller: channel 2, cc 10 takes over from channel 1, cc 7.
    learn (2, 10, "colorMix");
    m = manager.getMappings();
    ASSERT_EQ (m.size(), 1u);
    EXPECT_EQ (m[0].cc, 10);
    EXPECT_EQ (m[0].channel, 2);

    learn (2, 7, "eqMix");
    learn (1, 7, "pitch");
    EXPECT_EQ (manager.getMappings().size(), 3u) << "cc 7 on channel 1 and on channel 2 are different controllers";
}

TEST_F (MidiLearn, RingQueues511AndDropsTheRest)
{
    learn (1, 1, "eqMix");
    juce::MidiBuffer midi;
    // All 600 events arrive with no timer call between them, so the queue cannot drain. The first
    // 511 stay and the last 89 are lost; the last value kept is 510 % 128 = 126.
    for (int i = 0; i < 600; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i % 128), i);
    manager.processMidi (midi);

    std::vector<float> applied;
    // Collects each value as it is set, since reading the parameter after the timer call would
    // show just the last one.
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        std::vector<float>& values;
        explicit Recorder (std::vector<float>& v) : values (v) {}
        void parameterValueChanged (int, float v) override { values.push_back (v); }
        void parameterGestureChanged (int, bool) override {}
    } recorder (applied);
    auto* param = processor.apvts.getParameter ("eqMix");
    param->addListener (&recorder);
    manager.runTimerCallbackNow();
    // The recorder is local to this test while the processor belongs to the fixture and outlives
    // it, so it must be unregistered here.
    param->removeListener (&recorder);

    ASSERT_EQ (applied.size(), 511u);
    for (int i = 0; i < 511; ++i)
        ASSERT_FLOAT_EQ (applied[(size_t) i], (float) (i % 128) / 127.0f) << i;
}

TEST_F (MidiLearn, ChannelModeControllersAndShortMessages)
{
    // Controllers 120 to 127 are channel mode messages in MIDI, yet they can be learned like the
    // others.
    learn (16, 123, "eqMix");
    EXPECT_EQ (manager.getMappings()[0].cc, 123);

    juce::MidiBuffer midi;
    // 0xbf is the controller status byte for channel 16 (0xb0 + 15); the value byte is left out.
    const juce::uint8 truncated[] { 0xbf, 123 };
    midi.addEvent (truncated, 2, 0);
    manager.processMidi (midi);
    manager.runTimerCallbackNow();
    EXPECT_FLOAT_EQ (normalised ("eqMix"), 0.0f) << "a two-byte controller message is ignored";

    send ({ juce::MidiMessage::controllerEvent (16, 123, 127) });
    manager.runTimerCallbackNow();
    EXPECT_FLOAT_EQ (normalised ("eqMix"), 1.0f);
}

TEST_F (MidiLearn, ClearMappingsKeepsTheStateAndWritesAnEmptyChild)
{
    learn (1, 7, "eqMix");
    ASSERT_EQ (manager.learnState, 3);
    const int before = notifications;
    manager.clearMappings();
    EXPECT_TRUE (manager.getMappings().empty());
    EXPECT_EQ (manager.learnState, 3);
    EXPECT_EQ (notifications, before);
    // Clearing leaves the child in the saved state, empty and in last place, rather than removing
    // it.
    const auto child = processor.apvts.state.getChildWithName ("MIDI_MAPPINGS");
    ASSERT_TRUE (child.isValid());
    EXPECT_EQ (child.getNumChildren(), 0);
    EXPECT_EQ (processor.apvts.state.getChild (processor.apvts.state.getNumChildren() - 1), child);

    // eqMix is still at 0 from learning, so a mapping that survived would show here as 1.
    send ({ juce::MidiMessage::controllerEvent (1, 7, 127) });
    manager.runTimerCallbackNow();
    EXPECT_FLOAT_EQ (normalised ("eqMix"), 0.0f);
}
