#include "EditorTestSupport.h"

#include "gui/KnobLabel.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using editortest::pumpMessages;

namespace
{
    float plainValue (ZQZorvelAudioProcessor& p, const juce::String& id)
    {
        auto* parameter = p.apvts.getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    void setPlain (ZQZorvelAudioProcessor& p, const juce::String& id, float value)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Counts the parameter tree's change notifications for one parameter.
    struct ChangeCounter : juce::AudioProcessorValueTreeState::Listener
    {
        ChangeCounter (juce::AudioProcessorValueTreeState& t, const juce::String& i) : tree (t), id (i) { tree.addParameterListener (id, this); }
        ~ChangeCounter() override { tree.removeParameterListener (id, this); }
        void parameterChanged (const juce::String&, float) override { ++count; }
        juce::AudioProcessorValueTreeState& tree;
        juce::String id;
        int count = 0;
    };

    struct ShownCase
    {
        const juce::String* id;
        const char* suffix;
        float value;
        const char* text;
    };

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
        std::unique_ptr<ZQZorvelAudioProcessor> processor = std::make_unique<ZQZorvelAudioProcessor>();
    };
} // namespace

TEST (KnobLabelFormat, OneDecimalRoundsHalvesAwayFromZeroAndKeepsTheSign)
{
    EXPECT_EQ (KnobLabel::oneDecimal (1.25), "1.3");
    EXPECT_EQ (KnobLabel::oneDecimal (0.05), "0.1");
    EXPECT_EQ (KnobLabel::oneDecimal (-0.04), "-0.0");
    EXPECT_EQ (KnobLabel::oneDecimal (-6.0), "-6.0");
    EXPECT_EQ (KnobLabel::oneDecimal (19999.96), "20000.0");
    EXPECT_EQ (KnobLabel::oneDecimal (std::numeric_limits<double>::quiet_NaN()), "0.0");
}

TEST_F (KnobLabelTest, ShownTexts)
{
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
        KnobLabel label (processor->apvts, *c.id, c.suffix, KnobLabel::below);
        label.updateLabelText (c.value);
        EXPECT_EQ (label.getText(), juce::String (c.text)) << *c.id << " " << c.value;
    }
}

TEST_F (KnobLabelTest, StartsHiddenShowingTheCurrentValueJustifiedByPlacement)
{
    setPlain (*processor, eqGainID, -4.5f);
    KnobLabel label (processor->apvts, eqGainID, " dB", KnobLabel::right);
    EXPECT_FALSE (label.isVisible());
    EXPECT_EQ (label.getText(), "-4.5 dB");
    EXPECT_EQ (label.getInnerLabel().getJustificationType(), juce::Justification::centredLeft);
    EXPECT_FALSE (label.getInnerLabel().isEditableOnSingleClick());
    EXPECT_TRUE (label.getInnerLabel().isEditableOnDoubleClick());
    EXPECT_FALSE (label.getInnerLabel().doesLossOfFocusDiscardChanges());

    KnobLabel leftLabel (processor->apvts, eqMixID, "%", KnobLabel::left);
    EXPECT_EQ (leftLabel.getInnerLabel().getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ (leftLabel.getText(), "0%");

    label.setBounds (0, 0, 60, 20);
    EXPECT_FLOAT_EQ (label.getInnerLabel().getFont().getHeight(), 14.4f);
    EXPECT_EQ (label.getInnerLabel().getBounds(), juce::Rectangle<int> (0, 0, 60, 20));
    label.setBounds (0, 0, 60, 5);
    EXPECT_FLOAT_EQ (label.getInnerLabel().getFont().getHeight(), 6.0f);
}

TEST_F (KnobLabelTest, TypedValuesSetTheParameterWithANotification)
{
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
        processor->apvts.getParameter (*c.id)->setValueNotifyingHost (0.3f);
        KnobLabel label (processor->apvts, *c.id, c.suffix, KnobLabel::below);
        ChangeCounter changes (processor->apvts, *c.id);

        label.getInnerLabel().setText (c.typed, juce::sendNotificationSync);

        EXPECT_NEAR (plainValue (*processor, *c.id), c.expected, std::abs (c.expected) * 1.0e-4f + 1.0e-3f);
        EXPECT_GE (changes.count, 1);
        // The label shows the formatted value, not what was typed.
        EXPECT_EQ (label.getText(), KnobLabel::formatValue (plainValue (*processor, *c.id), c.suffix));
    }
}

TEST_F (KnobLabelTest, TextWithoutANumberOrOnAChoiceLeavesTheValueAlone)
{
    const std::tuple<const juce::String*, const char*, const char*> cases[] {
        { &gateThresholdID, " dB", "loud" }, { &eqLopassFreqID, " Hz", "kHz" }, { &eqMixID, "%", "" },
        { &spaceTailID, " s", "ms" }, { &eqGainID, " dB", "nan" }, { &eqGainID, " dB", "-." },
        { &colorTypeID, "", "Tube" }, { &colorTypeID, "", "2" }, { &unisonID, "", "4" },
    };

    for (const auto& [id, suffix, typed] : cases)
    {
        SCOPED_TRACE (juce::String (*id + " '" + typed + "'").toStdString());
        KnobLabel label (processor->apvts, *id, suffix, KnobLabel::below);
        const auto before = processor->apvts.getParameter (*id)->getValue();
        const auto shown = label.getText();
        ChangeCounter changes (processor->apvts, *id);

        label.getInnerLabel().setText (typed, juce::sendNotificationSync);

        EXPECT_EQ (processor->apvts.getParameter (*id)->getValue(), before);
        EXPECT_EQ (changes.count, 0);
        EXPECT_EQ (label.getText(), shown);
    }
}

TEST_F (KnobLabelTest, ChangesFromAnotherThreadArriveThroughTheMessageThread)
{
    auto label = std::make_unique<KnobLabel> (processor->apvts, eqGainID, " dB", KnobLabel::right);
    auto doomed = std::make_unique<KnobLabel> (processor->apvts, eqGainID, " dB", KnobLabel::right);
    ASSERT_EQ (label->getText(), "0.0 dB");

    std::thread automation ([this] { setPlain (*processor, eqGainID, 6.0f); });
    automation.join();

    EXPECT_EQ (label->getText(), "0.0 dB"); // nothing changes off the message thread
    doomed.reset();                         // its posted step must find nothing
    pumpMessages (50);
    EXPECT_EQ (label->getText(), "+6.0 dB");

    // Many changes from a host thread while labels come and go.
    std::atomic<bool> running { true };
    std::thread host ([this, &running]
                      {
                          for (int n = 0; running.load() && n < 20000; ++n)
                              setPlain (*processor, eqGainID, (float) (n % 25) - 12.0f);
                      });
    for (int round = 0; round < 50; ++round)
    {
        auto transient = std::make_unique<KnobLabel> (processor->apvts, eqGainID, " dB", KnobLabel::below);
        pumpMessages (1);
    }
    running.store (false);
    host.join();
    setPlain (*processor, eqGainID, -1.0f);
    pumpMessages (50);
    EXPECT_EQ (label->getText(), "-1.0 dB");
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
    const juce::Point<int> away { 20, 20 };

    send (away, false);
    EXPECT_FALSE (label.isVisible());

    send (knobCentre, false);
    EXPECT_TRUE (label.isVisible());

    send (labelCentre, false); // from the knob onto the label
    EXPECT_TRUE (label.isVisible());

    send (away, false);
    EXPECT_FALSE (label.isVisible());

    send (knobCentre, false);
    send (knobCentre, true); // press, then drag far away
    send (away + juce::Point<int> (0, 1), true);
    send (away, true);
    EXPECT_TRUE (label.isVisible());

    send (away, false); // released away from both
    EXPECT_FALSE (label.isVisible());

    editor.removeFromDesktop();
}
