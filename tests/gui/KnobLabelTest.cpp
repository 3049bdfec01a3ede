/*
 * Exercises the value label beside each knob, first by itself against a bare processor and then
 * inside the real editor window. The stand-alone tests cover both directions of text: a parameter
 * value formatted for display, and typed text parsed back into the parameter. Others fix the
 * threading rule: a change made off the message thread stays pending until showPendingValue or the
 * window's timer picks it up. The hover tests feed synthetic mouse events to the window's peer, so
 * the window must be on the desktop before the first event. Expectations are in the parameter's
 * own units, while the parameters store 0 to 1.
 */
#include "EditorTestSupport.h"

#include "gui/KnobLabel.h"
#include "plugin/Parameters.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using editortest::pumpMessages;

namespace
{
    // A parameter's getValue is normalised to 0..1, so it is converted back to Hz, dB or seconds
    // before a test compares it. The id must exist in the tree, because the pointer is used
    // without a check.
    float plainValue (ZQZorvelAudioProcessor& p, const juce::String& id)
    {
        auto* parameter = p.apvts.getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    // Takes the value in the parameter's own units and notifies listeners synchronously on the
    // calling thread. That lets a test imitate host automation simply by calling this from a
    // std::thread.
    void setPlain (ZQZorvelAudioProcessor& p, const juce::String& id, float value)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Counts the parameter tree's change notifications for one parameter.
    struct ChangeCounter : juce::AudioProcessorValueTreeState::Listener
    {
        // Registration lasts exactly as long as the object, so it must be destroyed before the
        // tree it refers to. The count is a plain int, meant for changes made on the thread that
        // reads it.
        ChangeCounter (juce::AudioProcessorValueTreeState& t, const juce::String& i) : tree (t), id (i) { tree.addParameterListener (id, this); }
        ~ChangeCounter() override { tree.removeParameterListener (id, this); }
        void parameterChanged (const juce::String&, float) override { ++count; }
        juce::AudioProcessorValueTreeState& tree;
        juce::String id;
        int count = 0;
    };

    // One parameter value, in the parameter's own units, and the exact text the label must show
    // for it.
    struct ShownCase
    {
        const juce::String* id;
        const char* suffix;
        float value;
        const char* text;
    };

    // One piece of typed text and the value the parameter must hold afterwards, in its own units:
    // 50 typed on a percent knob gives 0.5.
    struct TypedCase
    {
        const juce::String* id;
        const char* suffix;
        const char* typed;
        float expected;
    };

    class KnobLabelTest : public ::testing::Test
    {
    protected:
        // GoogleTest builds a new fixture object for every test, so each one starts with a new
        // processor and parameters at their defaults.
        std::unique_ptr<ZQZorvelAudioProcessor> processor = std::make_unique<ZQZorvelAudioProcessor>();
    };

    // The window on the test display, and a mouse that moves over it as a hand does:
    // one event per pixel, 20 ms apart.
    struct WindowUnderPointer
    {
        WindowUnderPointer()
        {
            editortest::ignoreXErrors();
            // A component has a peer only once it is on the desktop, so this has to come before
            // getPeer. Tests assert that peer is not null before sending events, since send uses
            // it unchecked.
            editor.addToDesktop (0);
            editor.setVisible (true);
            pumpMessages (30);
            peer = editor.getPeer();
        }

        // Runs before the members are destroyed, so the window leaves the desktop while the
        // fixture still owns the editor. The peer pointer is dead from here on.
        ~WindowUnderPointer() { editor.removeFromDesktop(); }

        // Events enter through the peer, so JUCE does its own hit testing and works out enter,
        // exit, drag and release by comparing the button state with the previous event. Each call
        // moves the clock on by 20 ms, which keeps event times increasing.
        void send (juce::Point<int> position, bool down)
        {
            const auto mods = down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys();
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    time += 20);
            pointer = position;
        }

        // Moves from where the pointer is to the target in steps of one pixel; stops
        // early, returning false, when a step finds the label hidden.
        bool glideKeepingUp (juce::Point<int> target, const KnobLabel& label)
        {
            // Kept apart because send overwrites pointer; interpolating from the moving pointer
            // would compound the offsets.
            const auto start = pointer;
            // The longer axis sets the number of steps, so no step moves more than one pixel on
            // either axis. From (10, 10) to (13, 20) there are 10 steps, and step 4 lands on (11,
            // 14). The last step hits the target exactly. If start and target coincide there are
            // no steps, so nothing is divided by zero and the result is true.
            const auto steps = juce::jmax (std::abs (target.x - start.x), std::abs (target.y - start.y));

            for (int n = 1; n <= steps; ++n)
            {
                send ({ start.x + juce::roundToInt ((float) (target.x - start.x) * (float) n / (float) steps),
                        start.y + juce::roundToInt ((float) (target.y - start.y) * (float) n / (float) steps) },
                      false);
                if (! label.isVisible())
                {
                    ADD_FAILURE() << "hidden at " << pointer.x << "," << pointer.y;
                    return false;
                }
            }
            return true;
        }

        void doubleClick (juce::Point<int> position)
        {
            // Press, release, press, release at one spot and 20 ms apart puts the two presses 40
            // ms apart, close enough for JUCE to count them as a double click.
            for (int click = 0; click < 2; ++click)
            {
                send (position, true);
                send (position, false);
            }
        }

        // Must stay above editor: members are initialised in order, and the reference binds to the
        // editor this fixture owns.
        editortest::EditorFixture fixture;
        ZQZorvelAudioProcessorEditor& editor = *fixture.editor;
        juce::ComponentPeer* peer = nullptr;
        juce::Point<int> pointer;
        juce::int64 time = juce::Time::currentTimeMillis();
    };
} // namespace

TEST (KnobLabelFormat, OneDecimalRoundsHalvesAwayFromZeroAndKeepsTheSign)
{
    // 1.25 is an exact binary half, so it tells rounding away from zero (1.3) from rounding to
    // even (1.2). A small negative keeps its sign even when its digits round to zero, 19999.96
    // carries through all its digits, and NaN becomes plain zero text.
    EXPECT_EQ (KnobLabel::oneDecimal (1.25), "1.3");
    EXPECT_EQ (KnobLabel::oneDecimal (0.05), "0.1");
    EXPECT_EQ (KnobLabel::oneDecimal (-0.04), "-0.0");
    EXPECT_EQ (KnobLabel::oneDecimal (-6.0), "-6.0");
    EXPECT_EQ (KnobLabel::oneDecimal (19999.96), "20000.0");
    EXPECT_EQ (KnobLabel::oneDecimal (std::numeric_limits<double>::quiet_NaN()), "0.0");
}

TEST_F (KnobLabelTest, ShownTexts)
{
    // The unit is chosen from the unrounded value: 999.96 stays in Hz although it rounds to
    // 1000.0, and exactly 1000 switches to kHz. Times below one second appear as whole
    // milliseconds. Positive dB and semitone values get a plus sign, except with the suffix "
    // st+-", which is displayed as " st". Choice parameters take an index: 3 on unison shows "8",
    // and index 7 on the colour type shows the same last name as index 2.
    const ShownCase cases[] {
        { &eqLopassFreqID, " Hz", 800.0f, "800.0 Hz" },
        { &eqLopassFreqID, " Hz", 999.96f, "1000.0 Hz" },
        { &eqLopassFreqID, " Hz", 1000.0f, "1.0 kHz" },
        { &eqBellFreqID, " Hz", 1250.0f, "1.3 kHz" },
        { &eqBellFreqID, " Hz", 2500.0f, "2.5 kHz" },
        { &eqHighpassFreqID, " Hz", 20000.0f, "20.0 kHz" },
        { &spaceTailID, " s", 0.25f, "250 ms" },
        { &spaceTailID, " s", 0.33f, "330 ms" },
        { &spaceTailID, " s", 1.0f, "1.0 s" },
        { &spaceTailID, " s", 4.25f, "4.3 s" },
        { &eqGainID, " dB", 3.0f, "+3.0 dB" },
        { &eqGainID, " dB", 0.0f, "0.0 dB" },
        { &eqGainID, " dB", -6.0f, "-6.0 dB" },
        { &eqGainID, " dB", -0.04f, "-0.0 dB" },
        { &gateThresholdID, " dB", -60.0f, "-60.0 dB" },
        { &pitchID, " st", 12.0f, "+12.0 st" },
        { &formantID, " st", -3.5f, "-3.5 st" },
        { &pitchBendID, " st+-", 2.0f, "2.0 st" },
        { &compressAttackID, " ms", 10.0f, "10.0 ms" },
        { &glideSpeedID, " ms", 0.0f, "0.0 ms" },
        { &eqMixID, "%", 0.5f, "50%" },
        { &eqMixID, "%", 0.994f, "99%" },
        { &eqMixID, "%", 1.0f, "100%" },
        { &colorTypeID, "", 2.0f, "Transistor" },
        { &colorTypeID, "", 7.0f, "Transistor" },
        { &spaceTypeID, "", 1.0f, "Hall" },
        { &unisonID, "", 3.0f, "8" },
        { &legatoID, "", 1.0f, "On" },
    };

    for (const auto& c : cases)
    {
        // The value goes straight to updateLabelText, so the parameter itself is left alone and
        // cases cannot affect each other.
        KnobLabel label (processor->apvts, *c.id, c.suffix, KnobLabel::below);
        label.updateLabelText (c.value);
        EXPECT_EQ (label.getText(), juce::String (c.text)) << *c.id << " " << c.value;
    }
}

TEST_F (KnobLabelTest, StartsHiddenShowingTheCurrentValueJustifiedByPlacement)
{
    // Set before the label exists, so the text expected below has to come from the constructor
    // reading the current value, not from a change notification.
    setPlain (*processor, eqGainID, -4.5f);
    KnobLabel label (processor->apvts, eqGainID, " dB", KnobLabel::right);
    EXPECT_FALSE (label.isVisible());
    EXPECT_EQ (label.getText(), "-4.5 dB");
    EXPECT_EQ (label.getInnerLabel().getJustificationType(), juce::Justification::centredLeft);
    EXPECT_FALSE (label.getInnerLabel().isEditableOnSingleClick());
    EXPECT_TRUE (label.getInnerLabel().isEditableOnDoubleClick());
    EXPECT_FALSE (label.getInnerLabel().doesLossOfFocusDiscardChanges());

    KnobLabel leftLabel (processor->apvts, eqMixID, "%", KnobLabel::left);
    // The text is aligned towards the knob: a label on the left justifies right, and one on the
    // right justifies left.
    EXPECT_EQ (leftLabel.getInnerLabel().getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ (leftLabel.getText(), "0%");

    label.setBounds (0, 0, 60, 20);
    // The font is 0.72 of the label's height, 14.4 for 20 pixels. At 5 pixels that would be 3.6,
    // so the floor of 6 applies.
    EXPECT_FLOAT_EQ (label.getInnerLabel().getFont().getHeight(), 14.4f);
    EXPECT_EQ (label.getInnerLabel().getBounds(), juce::Rectangle<int> (0, 0, 60, 20));
    label.setBounds (0, 0, 60, 5);
    EXPECT_FLOAT_EQ (label.getInnerLabel().getFont().getHeight(), 6.0f);
}

TEST_F (KnobLabelTest, TypedValuesSetTheParameterWithANotification)
{
    // A unit counts only when it is complete, in either letter case: "2.5khz" is 2500 Hz, but
    // "1.5k" is read as 1.5 Hz and ends at the range's lower limit of 20. A bare number is in the
    // suffix's unit, so "500" on the tail is 500 seconds, limited to 5, while "500 ms" is 0.5.
    // Percent text is divided by 100 before it is limited to 0..1.
    const TypedCase cases[] {
        { &eqLopassFreqID, " Hz", "1.5 kHz", 1500.0f },
        { &eqBellFreqID, " Hz", "2.5khz", 2500.0f },
        { &eqLopassFreqID, " Hz", "1.5k", 20.0f },
        { &eqLopassFreqID, " Hz", "440", 440.0f },
        { &eqLopassFreqID, " Hz", "99999", 20000.0f },
        { &spaceTailID, " s", "500 ms", 0.5f },
        { &spaceTailID, " s", "500", 5.0f },
        { &spaceTailID, " s", "2.5 s", 2.5f },
        { &eqMixID, "%", "50", 0.5f },
        { &eqMixID, "%", "50%", 0.5f },
        { &eqMixID, "%", "150", 1.0f },
        { &eqMixID, "%", "-20", 0.0f },
        { &eqGainID, " dB", "+3 dB", 3.0f },
        { &eqGainID, " dB", " -7.5", -7.5f },
        { &compressAttackID, " ms", "25 ms", 25.0f },
        { &pitchID, " st", "-12 st", -12.0f },
        { &pitchBendID, " st+-", "12", 12.0f },
        { &glideSpeedID, " ms", "250", 250.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (*c.id + " '" + c.typed + "'").toStdString());
        // Moves the parameter off its default first. The mix starts at 0%, so typing "-20", which
        // ends at 0, would otherwise change nothing and there would be no notification to count.
        processor->apvts.getParameter (*c.id)->setValueNotifyingHost (0.3f);
        KnobLabel label (processor->apvts, *c.id, c.suffix, KnobLabel::below);
        // Created after the starting value is set, so it counts only what the typing causes.
        ChangeCounter changes (processor->apvts, *c.id);

        // The synchronous notification runs the label's text-changed handling before setText
        // returns, just as if the user had finished editing, so the results can be checked at
        // once.
        label.getInnerLabel().setText (c.typed, juce::sendNotificationSync);

        // The value passes through a normalised float and back, so the tolerance grows with it:
        // about 2 Hz at 20000, and 0.001 when zero is expected.
        EXPECT_NEAR (plainValue (*processor, *c.id), c.expected, std::abs (c.expected) * 1.0e-4f + 1.0e-3f);
        EXPECT_GE (changes.count, 1);
        // The label shows the formatted value, not what was typed.
        EXPECT_EQ (label.getText(), KnobLabel::formatValue (plainValue (*processor, *c.id), c.suffix));
    }
}

TEST_F (KnobLabelTest, TextWithoutANumberOrOnAChoiceLeavesTheValueAlone)
{
    // These include text that a lenient number parser could accept, such as "nan" or a sign and
    // point without digits. On choice parameters even a plain number or a real choice name must be
    // ignored.
    const std::tuple<const juce::String*, const char*, const char*> cases[] {
        { &gateThresholdID, " dB", "loud" }, { &eqLopassFreqID, " Hz", "kHz" }, { &eqMixID, "%", "" },
        { &spaceTailID, " s", "ms" }, { &eqGainID, " dB", "nan" }, { &eqGainID, " dB", "-." },
        { &colorTypeID, "", "Tube" }, { &colorTypeID, "", "2" }, { &unisonID, "", "4" },
    };

    for (const auto& [id, suffix, typed] : cases)
    {
        SCOPED_TRACE (juce::String (*id + " '" + typed + "'").toStdString());
        KnobLabel label (processor->apvts, *id, suffix, KnobLabel::below);
        // Value and text are recorded before typing. The later comparison is exact, because
        // rejected input must not write to the parameter at all, not even the same value after a
        // conversion.
        const auto before = processor->apvts.getParameter (*id)->getValue();
        const auto shown = label.getText();
        ChangeCounter changes (processor->apvts, *id);

        label.getInnerLabel().setText (typed, juce::sendNotificationSync);

        EXPECT_EQ (processor->apvts.getParameter (*id)->getValue(), before);
        EXPECT_EQ (changes.count, 0);
        // The rejected text must not stay on display; the label goes back to what it showed
        // before.
        EXPECT_EQ (label.getText(), shown);
    }
}

TEST_F (KnobLabelTest, ChangesFromAnotherThreadWaitForTheMessageThreadWithoutPostingAnything)
{
    auto label = std::make_unique<KnobLabel> (processor->apvts, eqGainID, " dB", KnobLabel::right);
    ASSERT_EQ (label->getText(), "0.0 dB");

    // Joining before the checks means the new value has certainly been written, so unchanged text
    // shows that the label deferred the update and not that the thread was late.
    std::thread automation ([this] { setPlain (*processor, eqGainID, 6.0f); });
    automation.join();

    EXPECT_EQ (label->getText(), "0.0 dB"); // nothing changes off the message thread,
    pumpMessages (50);                      // and nothing was posted to it
    EXPECT_EQ (label->getText(), "0.0 dB");
    // This call, made on the message thread, is what carries the pending value into the text.
    label->showPendingValue();
    EXPECT_EQ (label->getText(), "+6.0 dB");

    // A change on the message thread shows at once.
    setPlain (*processor, eqGainID, -2.0f);
    EXPECT_EQ (label->getText(), "-2.0 dB");
    // With nothing pending, the call must not bring back the older +6.0 dB.
    label->showPendingValue();
    EXPECT_EQ (label->getText(), "-2.0 dB");

    // Many changes from a host thread while labels come and go; the last one shows.
    std::atomic<bool> running { true };
    // The writer sweeps -12 to +12 dB and stops when told to or after 20000 writes, whichever
    // comes first. Its final write of -1 dB follows the loop in both cases, so the end value is
    // known whatever the timing.
    std::thread host ([this, &running]
                      {
                          for (int n = 0; running.load() && n < 20000; ++n)
                              setPlain (*processor, eqGainID, (float) (n % 25) - 12.0f);
                          setPlain (*processor, eqGainID, -1.0f);
                      });
    for (int round = 0; round < 50; ++round)
    {
        // Each round registers a new label with the tree and removes it again while the other
        // thread is sending notifications, so creation and destruction overlap with callbacks.
        auto transient = std::make_unique<KnobLabel> (processor->apvts, eqGainID, " dB", KnobLabel::below);
        transient->showPendingValue();
        label->showPendingValue();
        pumpMessages (1);
    }
    running.store (false);
    // The thread must be joined before the last showPendingValue, otherwise the final -1 dB might
    // not have been written yet.
    host.join();
    label->showPendingValue();
    EXPECT_EQ (label->getText(), "-1.0 dB");
}

TEST_F (KnobLabelTest, AValueArrivingWhileOneIsTypedWaitsUntilTheTypingEnds)
{
    juce::Component window;
    window.setSize (200, 100);
    KnobLabel label (processor->apvts, eqGainID, " dB", KnobLabel::right);
    // Labels start hidden, so this one is made visible by hand; no mouse is involved in this test.
    window.addAndMakeVisible (label);
    label.setBounds (10, 10, 100, 20);

    label.getInnerLabel().showEditor();
    ASSERT_TRUE (label.getInnerLabel().isBeingEdited());
    // Puts unfinished text in the editor without sending a change message, so nothing is committed
    // yet.
    label.getInnerLabel().getCurrentTextEditor()->setText ("4", false);

    // A change on this thread would normally show at once, so the open editor is the only thing
    // holding it back.
    setPlain (*processor, eqGainID, 5.0f); // e.g. a preset or MIDI learn on the message thread
    EXPECT_TRUE (label.getInnerLabel().isBeingEdited());
    EXPECT_EQ (label.getInnerLabel().getCurrentTextEditor()->getText(), "4");

    // Passing true discards the editor's contents, so the "4" never reaches the parameter and the
    // waiting 5.0 appears.
    label.getInnerLabel().hideEditor (true); // typing given up
    EXPECT_EQ (label.getText(), "+5.0 dB");
}

TEST (KnobLabelAutomation, HostAutomationWithTheWindowOpenAllocatesNothingOnTheAutomatingThread)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    editortest::EditorFixture f;
    auto& p = *f.processor;
    // Collected up front, so that looking up parameters and growing the vector stay outside the
    // counted section.
    std::vector<juce::RangedAudioParameter*> knobs;
    for (int i = 0; i < 30; ++i)
        knobs.push_back (p.apvts.getParameter (knobParameterID (i)));

    // The framework's slider attachments post one update per parameter while none is
    // pending; the first round leaves all 30 pending (the message thread runs nothing
    // until the automation ends), so the counted rounds see only what the labels do.
    std::size_t allocations = 0;
    std::thread automation ([&]
                            {
                                for (auto* knob : knobs)
                                    knob->setValueNotifyingHost (0.25f);

                                // Starts counting only after the first round has left every
                                // attachment's update pending.
                                AllocationCounter counter;
                                // 3000 writes give each of the 30 knobs 100 values. The values run
                                // from 0/96 to 96/96, both ends included, and since 30 is no
                                // multiple of 97 a knob never gets the same value twice running:
                                // knob 0 sees 0, 30, 60, 90 and then 23 (120 - 97).
                                for (int n = 0; n < 3000; ++n)
                                    knobs[(size_t) (n % 30)]->setValueNotifyingHost ((float) (n % 97) / 96.0f);
                                allocations = counter.count();
                            });
    // Joining also blocks the message thread, so none of the posted updates can run and free a
    // slot for another post during the count.
    automation.join();
    EXPECT_EQ (allocations, 0u);

    // The window's timer shows the last values.
    f.editor->timerCallback();
    for (int i = 0; i < 30; ++i)
    {
        auto* knob = knobs[(size_t) i];
        // Choice parameters show the name of the choice, so the expected text cannot come from the
        // number formatter for them.
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (knob);
        const auto expected = choice != nullptr ? choice->getCurrentChoiceName()
                                                : KnobLabel::formatValue (knob->convertFrom0to1 (knob->getValue()),
                                                                          f.editor->knobLabels[i]->getSuffix());
        EXPECT_EQ (f.editor->knobLabels[i]->getText(), expected) << knobParameterID (i);
    }
    // Lets the attachments' posted updates run while the editor still exists.
    pumpMessages (20);
}

TEST (KnobLabelHover, ShownWhileTheKnobOrLabelIsHoveredOrTheKnobIsPressed)
{
    editortest::ignoreXErrors();
    editortest::EditorFixture f;
    auto& editor = *f.editor;
    editor.addToDesktop (0);
    editor.setVisible (true);
    pumpMessages (30);

    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);

    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<int> pos, bool down)
    {
        const auto mods = down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos.toFloat(), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time += 20);
    };

    auto& knob = editor.sliders[3]; // eqBellFreq, label below
    auto& label = *editor.knobLabels[3];
    const auto knobCentre = knob.getBounds().getCentre();
    const auto labelCentre = label.getBounds().getCentre();
    // Has to lie outside both the knob and its label, as it stands for the pointer being
    // elsewhere.
    const juce::Point<int> away { 20, 20 };

    send (away, false);
    EXPECT_FALSE (label.isVisible());

    send (knobCentre, false);
    EXPECT_TRUE (label.isVisible());

    // One jump with no event in the gap between them; the test with one-pixel steps covers the
    // gap.
    send (labelCentre, false); // from the knob onto the label
    EXPECT_TRUE (label.isVisible());

    send (away, false);
    EXPECT_FALSE (label.isVisible());

    send (knobCentre, false);
    send (knobCentre, true); // press, then drag far away
    // The two drag positions differ by a pixel, so the second is a real move too. While the button
    // is down the knob keeps receiving the drag, which holds the label up far from both.
    send (away + juce::Point<int> (0, 1), true);
    send (away, true);
    EXPECT_TRUE (label.isVisible());

    // The same position without the button is the release; only then does the pointer's real place
    // decide, and the label hides.
    send (away, false); // released away from both
    EXPECT_FALSE (label.isVisible());

    editor.removeFromDesktop();
}

TEST (KnobLabelHover, MovingSlowlyFromAKnobOntoItsLabelKeepsItUpToTypeAValue)
{
    WindowUnderPointer w;
    ASSERT_NE (w.peer, nullptr);

    struct Case
    {
        // One index serves the sliders, the labels and knobParameterID alike, so the three must
        // keep the same order.
        int control;
        const char* typed;
        float expected;
    };
    // One label on each side of its knob; at the opening size the gaps are 2 to 3 pixels.
    const Case cases[] { { 0, "25", 0.25f }, { 1, "+3 dB", 3.0f }, { 3, "2.5 kHz", 2500.0f }, { 26, "-5 st", -5.0f } };

    for (const auto& c : cases)
    {
        const auto& id = knobParameterID (c.control);
        SCOPED_TRACE (id.toStdString());
        auto& knob = w.editor.sliders[c.control];
        auto& label = *w.editor.knobLabels[c.control];
        auto& text = label.getInnerLabel();

        w.send ({ 20, 20 }, false);
        ASSERT_FALSE (label.isVisible());
        w.send (knob.getBounds().getCentre(), false);
        ASSERT_TRUE (label.isVisible());

        // glideKeepingUp has already recorded the failure, so the loop just goes on to the next
        // label.
        if (! w.glideKeepingUp (label.getBounds().getCentre(), label))
            continue;

        w.doubleClick (w.pointer);
        pumpMessages (10);
        ASSERT_TRUE (text.isBeingEdited());
        auto* typing = text.getCurrentTextEditor();
        typing->setText (c.typed, false);
        // The key goes directly to the text editor, so the test does not depend on the window
        // having keyboard focus. Return commits the text and closes the editor, so typing must not
        // be used after this.
        typing->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages (20);

        EXPECT_FALSE (text.isBeingEdited());
        auto* parameter = w.fixture.processor->apvts.getParameter (id);
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValue()), c.expected, std::abs (c.expected) * 1.0e-4f);
        EXPECT_EQ (label.getText(), KnobLabel::formatValue (c.expected, label.getSuffix()));

        w.send ({ 20, 20 }, false);
        EXPECT_FALSE (label.isVisible());
    }
}

TEST (KnobLabelHover, TheHeldAreaEndsAtTheKnobsFarSideAndNeverRaisesAHiddenNeighbour)
{
    WindowUnderPointer w;
    ASSERT_NE (w.peer, nullptr);

    // eqBellFreq's label is below: leaving its knob upwards hides it.
    auto& bell = w.editor.sliders[3];
    auto& bellLabel = *w.editor.knobLabels[3];
    w.send (bell.getBounds().getCentre(), false);
    ASSERT_TRUE (bellLabel.isVisible());
    // getY is the knob's topmost row and still belongs to it; one pixel higher is outside. The
    // label is on the opposite side, so no held gap extends upwards.
    w.send ({ bell.getBounds().getCentreX(), bell.getY() }, false);
    EXPECT_TRUE (bellLabel.isVisible());
    w.send ({ bell.getBounds().getCentreX(), bell.getY() - 1 }, false);
    EXPECT_FALSE (bellLabel.isVisible());

    // The labels above unison and wave shape overlap. Moving from unison's knob onto its
    // label and along it into the overlap leaves wave shape's label hidden.
    auto& unisonLabel = *w.editor.knobLabels[20];
    auto& waveLabel = *w.editor.knobLabels[21];
    // The layout must really make these two labels overlap, or the check on the neighbour would
    // prove nothing; hence the assertion on the next line.
    const auto overlap = unisonLabel.getBounds().getIntersection (waveLabel.getBounds());
    ASSERT_FALSE (overlap.isEmpty());

    w.send ({ 20, 20 }, false);
    w.send (w.editor.sliders[20].getBounds().getCentre(), false);
    ASSERT_TRUE (w.glideKeepingUp (unisonLabel.getBounds().getCentre(), unisonLabel));
    // Every step of this glide requires unison's label to stay visible, so the pointer reaches the
    // overlap with that label still in charge of it.
    ASSERT_TRUE (w.glideKeepingUp (overlap.getCentre(), unisonLabel));
    EXPECT_FALSE (waveLabel.isVisible());

    // Straight onto a hidden label, without its knob: it stays hidden.
    w.send ({ 20, 20 }, false);
    w.send (bellLabel.getBounds().getCentre(), false);
    EXPECT_FALSE (bellLabel.isVisible());
}
