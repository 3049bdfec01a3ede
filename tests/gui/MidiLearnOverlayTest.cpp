#include "EditorTestSupport.h"
#include "gui/MidiLearnOverlay.h"
#include "gui/SynthVocalKnobLAF.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace
{
// Runs what is queued on the message thread (posted refreshes, button clicks).
void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// A stand-in for the plug-in window: knob sliders bound to their parameters and
// carrying their parameter IDs as component IDs, in control order, plus the
// overlay holder and the start of learning as the window runs them, with the
// band that holds no knob as the panel's area.
class StandInWindow : public juce::Component
{
public:
    struct Knob
    {
        juce::String id;
        juce::Rectangle<int> bounds;
    };

    explicit StandInWindow (ZQZorvelAudioProcessor& p) : processor (p)
    {
        // Control order: eqMix (0), unison (20), pitch (26), gateThreshold (29).
        // unison and pitch overlap around (660, 360); gateThreshold lies at the top
        // centre, where a panel at the top of the window would cover it.
        const Knob knobs[] = { { eqMixID, { 100, 300, 80, 80 } },
                               { unisonID, { 600, 300, 80, 80 } },
                               { pitchID, { 640, 340, 80, 80 } },
                               { gateThresholdID, { 400, 60, 80, 80 } } };
        for (const auto& k : knobs)
        {
            auto* s = sliders.add (new juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox));
            s->setComponentID (k.id);
            s->setLookAndFeel (&knobLAF);
            s->setBounds (k.bounds);
            addAndMakeVisible (s);
            attachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (processor.apvts, k.id, *s));
        }

        const auto base = juce::File (ZORVEL_SOURCE_DIR).getChildFile ("resources/Zorvel_Base.png");
        backdrop = juce::ImageFileFormat::loadFrom (base);
        setSize (1152, 648);
        setVisible (true);
    }

    ~StandInWindow() override
    {
        processor.midiLearnManager.onLearnStateChanged = nullptr;
        midiLearnOverlay.reset();
        for (auto* s : sliders)
            s->setLookAndFeel (nullptr);
        attachments.clear();
    }

    void startMidiLearn()
    {
        MidiLearnOverlay::show (
            *this, midiLearnOverlay, processor.midiLearnManager,
            [this] (juce::Point<int> p)
            {
                for (auto* s : sliders)
                    if (s->getBounds().contains (p))
                        return s->getComponentID();
                return juce::String();
            },
            [this] (const juce::String& id)
            {
                if (auto* parameter = processor.apvts.getParameter (id))
                    return parameter->getName (256);
                return juce::String();
            },
            [this] { return freeArea; });
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff405060));
        if (backdrop.isValid())
            g.drawImage (backdrop, getLocalBounds().toFloat());
    }

    void resized() override
    {
        if (midiLearnOverlay != nullptr)
            midiLearnOverlay->setBounds (getLocalBounds());
    }

    MidiLearnOverlay* overlay() const { return dynamic_cast<MidiLearnOverlay*> (midiLearnOverlay.get()); }

    juce::Slider& slider (const juce::String& id)
    {
        for (auto* s : sliders)
            if (s->getComponentID() == id)
                return *s;
        throw std::runtime_error ("no slider");
    }

    ZQZorvelAudioProcessor& processor;
    std::unique_ptr<juce::Component> midiLearnOverlay;
    // Between the knobs at the top (y < 140) and those further down (y >= 300).
    juce::Rectangle<int> freeArea { 0, 150, 1152, 140 };

private:
    SynthVocalKnobLAF knobLAF;
    juce::OwnedArray<juce::Slider> sliders;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> attachments;
    juce::Image backdrop;
};

// A press of the left button at p in window coordinates, delivered to whatever
// component the window's hit test finds there.
juce::Component* clickAt (juce::Component& window, juce::Point<int> p)
{
    auto* target = window.getComponentAt (p);
    if (target == nullptr)
        return nullptr;
    const auto local = target->getLocalPoint (&window, p).toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), local,
                              juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                              juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                              juce::MouseInputSource::defaultTiltY, target, target, now, local, now, 1, false);
    target->mouseDown (e);
    return target;
}

// Clicks a visible overlay button that the window's hit test reaches, then runs the posted work.
void pressButton (juce::Component& window, juce::TextButton& button)
{
    ASSERT_TRUE (button.isVisible());
    ASSERT_EQ (window.getComponentAt (button.getBounds().getCentre() + button.getParentComponent()->getPosition()), &button);
    button.triggerClick();
    pumpMessages();
}


class MidiLearnOverlayFixture : public ::testing::Test
{
protected:
    void SetUp() override { window = std::make_unique<StandInWindow> (processor); }
    void TearDown() override
    {
        window.reset();
        pumpMessages();
    }

    void sendController (int channel, int cc, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, value), 0);
        manager().processMidi (midi);
        manager().runTimerCallbackNow();
        pumpMessages();
    }

    MidiLearnManager& manager() { return processor.midiLearnManager; }
    float normalised (const juce::String& id) { return processor.apvts.getParameter (id)->getValue(); }

    ZQZorvelAudioProcessor processor;
    std::unique_ptr<StandInWindow> window;
};
} // namespace

//==============================================================================
TEST_F (MidiLearnOverlayFixture, LearnByTouchMapsTheClickedKnobAndLaterValuesMoveIt)
{
    window->startMidiLearn();
    pumpMessages();

    auto* overlay = window->overlay();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getParentComponent(), window.get());
    EXPECT_EQ (overlay->getBounds(), window->getLocalBounds());
    EXPECT_EQ (manager().learnState, 1);
    EXPECT_EQ (overlay->getPromptText(), "Touch a MIDI control to begin");
    EXPECT_TRUE (overlay->getCancelButton().isVisible());
    EXPECT_FALSE (overlay->getOkButton().isVisible());

    // The overlay takes every click over the window's knobs.
    const auto eqMixCentre = window->slider (eqMixID).getBounds().getCentre();
    EXPECT_EQ (window->getComponentAt (eqMixCentre), overlay);

    // A knob touched before any controller does nothing.
    clickAt (*window, eqMixCentre);
    pumpMessages();
    EXPECT_EQ (manager().learnState, 1);
    EXPECT_TRUE (manager().getMappings().empty());

    // Controller 74 on channel 1 arrives from the audio side; the manager's timer hands it over.
    sendController (1, 74, 10);
    ASSERT_EQ (window->overlay(), overlay);
    EXPECT_EQ (manager().learnState, 2);
    EXPECT_EQ (overlay->getPromptText(), "Now touch a control in the plugin");
    EXPECT_TRUE (overlay->getCancelButton().isVisible());
    EXPECT_FALSE (overlay->getOkButton().isVisible());
    EXPECT_EQ (normalised (eqMixID), 0.0f); // the learning controller moves nothing

    EXPECT_TRUE (editortest::writePng (window->createComponentSnapshot (window->getLocalBounds()), "MidiLearnOverlay-waiting.png"));

    // Touch the knob.
    EXPECT_EQ (clickAt (*window, eqMixCentre), overlay);
    pumpMessages();
    EXPECT_EQ (manager().learnState, 3);
    EXPECT_EQ (overlay->getPromptText(), "EQ Mix is now mapped to CC 74  (Ch 1)");
    EXPECT_TRUE (overlay->getOkButton().isVisible());
    EXPECT_FALSE (overlay->getCancelButton().isVisible());
    const auto mappings = manager().getMappings();
    ASSERT_EQ (mappings.size(), 1u);
    EXPECT_EQ (mappings[0].cc, 74);
    EXPECT_EQ (mappings[0].channel, 1);
    EXPECT_EQ (mappings[0].paramID, eqMixID);

    EXPECT_TRUE (editortest::writePng (window->createComponentSnapshot (window->getLocalBounds()), "MidiLearnOverlay-mapped.png"));

    // OK ends learning; the posted refresh removes the overlay.
    juce::Component::SafePointer<juce::Component> watch (overlay);
    pressButton (*window, overlay->getOkButton());
    EXPECT_EQ (manager().learnState, 0);
    EXPECT_EQ (window->midiLearnOverlay, nullptr);
    EXPECT_EQ (watch, nullptr);
    EXPECT_EQ (window->getNumChildComponents(), 4);

    // The controller now drives the knob it was mapped to, and only that one.
    auto& knob = window->slider (eqMixID);
    sendController (1, 74, 127);
    EXPECT_FLOAT_EQ (normalised (eqMixID), 1.0f);
    EXPECT_DOUBLE_EQ (knob.getValue(), knob.getMaximum());
    sendController (1, 74, 0);
    EXPECT_DOUBLE_EQ (knob.getValue(), knob.getMinimum());
    sendController (1, 74, 64);
    EXPECT_NEAR (knob.getValue(), knob.getMinimum() + (knob.getMaximum() - knob.getMinimum()) * 64.0 / 127.0, 1e-4);
    sendController (2, 74, 127); // another channel is another controller
    EXPECT_NEAR (knob.getValue(), knob.getMinimum() + (knob.getMaximum() - knob.getMinimum()) * 64.0 / 127.0, 1e-4);
    EXPECT_EQ (manager().getMappings().size(), 1u);
}

TEST_F (MidiLearnOverlayFixture, CancelLeavesNoMappingInEitherWaitingState)
{
    for (const bool afterController : { false, true })
    {
        SCOPED_TRACE (afterController ? "waiting for a knob" : "waiting for a controller");
        window->startMidiLearn();
        pumpMessages();
        if (afterController)
            sendController (3, 21, 100);
        EXPECT_EQ (manager().learnState, afterController ? 2 : 1);

        auto* overlay = window->overlay();
        ASSERT_NE (overlay, nullptr);
        pressButton (*window, overlay->getCancelButton());

        EXPECT_EQ (manager().learnState, 0);
        EXPECT_EQ (window->midiLearnOverlay, nullptr);
        EXPECT_TRUE (manager().getMappings().empty());

        // The controller is bound to nothing: clicking a knob now and moving it later change no value.
        clickAt (*window, window->slider (eqMixID).getBounds().getCentre());
        sendController (3, 21, 127);
        EXPECT_EQ (normalised (eqMixID), 0.0f);
        EXPECT_TRUE (manager().getMappings().empty());
    }
}

TEST_F (MidiLearnOverlayFixture, ThePanelHidesNoKnobClicksOffTheKnobsMapNothingAndOverlapsTakeTheFirstKnob)
{
    window->startMidiLearn();
    sendController (1, 7, 1);
    ASSERT_EQ (manager().learnState, 2);

    // The panel lies in the window's free band and covers no knob, so every knob can be
    // seen and touched; gateThreshold, at the top centre, is one a top panel would hide.
    auto* overlay = window->overlay();
    const auto panel = overlay->getPanelBounds();
    EXPECT_TRUE (window->freeArea.contains (panel));
    for (const auto& id : { eqMixID, unisonID, pitchID, gateThresholdID })
        EXPECT_FALSE (window->slider (id).getBounds().intersects (panel)) << id;

    // Neither the panel nor empty faceplate maps anything.
    clickAt (*window, panel.getCentre().translated (-200, 0));
    clickAt (*window, { 20, 600 });
    pumpMessages();
    EXPECT_EQ (manager().learnState, 2);
    EXPECT_TRUE (manager().getMappings().empty());

    // unison (control 20) and pitch (26) both cover (660, 360): the first in control order wins.
    clickAt (*window, { 660, 360 });
    pumpMessages();
    EXPECT_EQ (manager().learnState, 3);
    EXPECT_EQ (manager().lastMappedParamID, unisonID);
    EXPECT_EQ (window->overlay()->getPromptText(), "Unison is now mapped to CC 7  (Ch 1)");

    // Once mapped, further clicks change nothing.
    clickAt (*window, window->slider (pitchID).getBounds().getCentre());
    EXPECT_EQ (manager().lastMappedParamID, unisonID);

    // The knob a top panel would hide is learned like any other.
    window->startMidiLearn();
    sendController (1, 8, 1);
    EXPECT_EQ (clickAt (*window, window->slider (gateThresholdID).getBounds().getCentre()), window->overlay());
    pumpMessages();
    EXPECT_EQ (manager().lastMappedParamID, gateThresholdID);
    EXPECT_EQ (manager().getMappings().size(), 2u);
}

TEST_F (MidiLearnOverlayFixture, StartingAgainReplacesTheOverlay)
{
    window->startMidiLearn();
    sendController (1, 7, 1);
    juce::Component::SafePointer<juce::Component> first (window->overlay());

    window->startMidiLearn();
    pumpMessages();
    EXPECT_EQ (first, nullptr);
    ASSERT_NE (window->overlay(), nullptr);
    EXPECT_EQ (manager().learnState, 1);
    EXPECT_EQ (window->overlay()->getPromptText(), "Touch a MIDI control to begin");
    EXPECT_TRUE (window->overlay()->getCancelButton().isVisible());

    int overlays = 0;
    for (auto* child : window->getChildren())
        overlays += dynamic_cast<MidiLearnOverlay*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (overlays, 1);
}

TEST_F (MidiLearnOverlayFixture, ClosingTheWindowWithARefreshPostedIsHarmless)
{
    window->startMidiLearn();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 1), 0);
    manager().processMidi (midi);
    manager().runTimerCallbackNow(); // posts a refresh
    ASSERT_EQ (manager().learnState, 2);

    window.reset();
    pumpMessages();
    EXPECT_EQ (manager().learnState, 2); // closing the window does not end learning
    EXPECT_FALSE (manager().onLearnStateChanged);
    manager().stopLearning(); // no window to reach
    pumpMessages();
}

TEST_F (MidiLearnOverlayFixture, GeometryFollowsTheWindowSizeInsideTheFreeArea)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> area, panel, buttons, text;
    };
    // The panel's size comes from the window's (55 % of the width within 360..640, 18 % of
    // the height within 120..200), limited to the free area, in whose centre it lies.
    const Case cases[] = {
        { 1152, 648, { 0, 212, 1152, 286 }, { 259, 295, 633, 120 }, { 520, 371, 110, 30 }, { 283, 311, 585, 44 } },
        { 480, 270, { 0, 88, 480, 121 }, { 60, 88, 360, 120 }, { 185, 164, 110, 30 }, { 84, 104, 312, 44 } },
        { 1920, 1080, { 0, 352, 1920, 479 }, { 640, 494, 640, 194 }, { 905, 644, 110, 30 }, { 664, 510, 592, 118 } },
        // An area smaller than the panel would be shrinks the panel, which never leaves it.
        { 480, 270, { 10, 50, 300, 100 }, { 10, 50, 300, 100 }, { 105, 106, 110, 30 }, { 34, 66, 252, 24 } },
    };

    window->startMidiLearn();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + " in " + c.area.toString());
        EXPECT_EQ (MidiLearnOverlay::panelBoundsFor (c.area, c.w, c.h), c.panel);
        EXPECT_EQ (MidiLearnOverlay::buttonBoundsFor (c.panel), c.buttons);
        EXPECT_EQ (MidiLearnOverlay::textBoundsFor (c.panel), c.text);

        window->freeArea = c.area;
        window->setSize (c.w, c.h);
        auto* overlay = window->overlay();
        overlay->resized(); // a new area at an unchanged size (a window's own area changes with its size)
        EXPECT_EQ (overlay->getBounds(), juce::Rectangle<int> (0, 0, c.w, c.h));
        EXPECT_EQ (overlay->getPanelBounds(), c.panel);
        EXPECT_EQ (overlay->getCancelButton().getBounds(), c.buttons);
        EXPECT_EQ (overlay->getOkButton().getBounds(), c.buttons);
    }

    // Without an area the panel lies in the middle of the overlay.
    MidiLearnOverlay bare (manager(), {}, {});
    bare.setSize (1152, 648);
    EXPECT_EQ (bare.getPanelBounds(), juce::Rectangle<int> (259, 264, 633, 120));
}

TEST_F (MidiLearnOverlayFixture, PaintsADimmerAPanelAndWhitePrompt)
{
    window->startMidiLearn();
    pumpMessages();
    auto* overlay = window->overlay();

    // Over a white window: the dimmer leaves white at 1 - 184 / 255.
    juce::Image img (juce::Image::ARGB, 1152, 648, true);
    img.clear (img.getBounds(), juce::Colours::white);
    {
        juce::Graphics g (img);
        overlay->paintEntireComponent (g, false);
    }
    const auto dimmed = juce::Colours::white.overlaidWith (juce::Colour (0xb8000000));
    for (auto p : { juce::Point<int> (10, 600), juce::Point<int> (1140, 10) })
        EXPECT_NEAR (img.getPixelAt (p.x, p.y).getRed(), dimmed.getRed(), 1);

    const auto panel = overlay->getPanelBounds();
    EXPECT_EQ (img.getPixelAt (panel.getX() + 10, panel.getCentreY()), juce::Colour (0xff1c1c1c));

    // The prompt: white ink in the text area, nowhere outside the panel.
    const auto text = MidiLearnOverlay::textBoundsFor (panel);
    int white = 0;
    for (int y = text.getY(); y < text.getBottom(); ++y)
        for (int x = text.getX(); x < text.getRight(); ++x)
            white += img.getPixelAt (x, y).getBrightness() > 0.9f ? 1 : 0;
    EXPECT_GT (white, 100);

    // The Cancel button is drawn white with black text.
    const auto b = overlay->getCancelButton().getBounds();
    EXPECT_GT (img.getPixelAt (b.getX() + 6, b.getCentreY()).getBrightness(), 0.9f);
}
