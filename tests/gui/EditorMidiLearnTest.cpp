#include "EditorTestSupport.h"

#include "gui/MidiLearnOverlay.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

using editortest::pumpMessages;

namespace
{
// The plug-in window on the (Xvfb) desktop. Nothing here opens a menu or a modal dialogue,
// so it takes no keyboard focus from the other GUI tests that share the display.
struct ShowingEditor : editortest::EditorFixture
{
    ShowingEditor()
    {
        editortest::ignoreXErrors();
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (50);
    }

    MidiLearnManager& manager() { return processor->midiLearnManager; }

    // A controller value arriving from the audio side. The manager's timer step hands it
    // over at once (a loaded test machine may hold its 16 ms timer back), then the posted
    // refreshes run.
    void sendController (int channel, int cc, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, value), 0);
        manager().processMidi (midi);
        manager().runTimerCallbackNow();
        pumpMessages (40);
    }

    // A left click as the X window delivers it: button down, then up, at a point of the
    // window, through the window's peer, so the framework's own hit test picks the target.
    juce::Component* clickAt (juce::Point<int> p, int settleMs = 30)
    {
        auto* peer = editor->getPeer();
        if (peer == nullptr)
            return nullptr;
        const auto pos = p.toFloat();
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::currentTimeMillis();

        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys::currentModifiers,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
        juce::ModifierKeys::currentModifiers =
            juce::ModifierKeys::currentModifiers.withFlags (juce::ModifierKeys::leftButtonModifier);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys::currentModifiers,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now + 1);
        auto* pressed = source.getComponentUnderMouse();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys::currentModifiers,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now + 60);
        pumpMessages (settleMs);
        return pressed;
    }

    MidiLearnOverlay* overlay() const { return dynamic_cast<MidiLearnOverlay*> (editor->midiLearnOverlay.get()); }

    juce::Slider& slider (const juce::String& id)
    {
        for (auto& s : editor->sliders)
            if (s.getComponentID() == id)
                return s;
        throw std::runtime_error ("no slider for " + id.toStdString());
    }
};

} // namespace

TEST (EditorMidiLearn, MenuActionControllerAndARealClickMapAKnobThatLaterValuesMove)
{
    ShowingEditor f;
    ASSERT_TRUE (f.editor->isShowing());
    ASSERT_NE (f.editor->getPeer(), nullptr);

    // The Mic Pos knob, one of the drawn vector knobs; no knob before it in control
    // order covers its centre.
    auto& knob = f.slider (micPosID);
    const auto centre = knob.getBounds().getCentre();
    for (auto& s : f.editor->sliders)
    {
        if (&s == &knob)
            break;
        ASSERT_FALSE (s.getBounds().contains (centre)) << s.getComponentID();
    }
    auto* parameter = f.processor->apvts.getParameter (micPosID);
    const auto before = parameter->getValue();

    f.editor->runMenuAction (6);
    pumpMessages (30);
    auto* overlay = f.overlay();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getParentComponent(), f.editor.get());
    EXPECT_EQ (overlay->getBounds(), f.editor->getLocalBounds());
    EXPECT_FALSE (overlay->getPanelBounds().intersects (knob.getBounds()));
    EXPECT_EQ (f.manager().learnState, 1);
    EXPECT_EQ (overlay->getPromptText(), "Touch a MIDI control to begin");

    // A click before any controller maps nothing, and the overlay keeps it from the knob.
    EXPECT_EQ (f.clickAt (centre), overlay);
    EXPECT_EQ (f.manager().learnState, 1);
    EXPECT_TRUE (f.manager().getMappings().empty());
    EXPECT_EQ (parameter->getValue(), before);

    f.sendController (5, 93, 40);
    ASSERT_EQ (f.overlay(), overlay);
    EXPECT_EQ (f.manager().learnState, 2);
    EXPECT_EQ (f.manager().learnedCC, 93);
    EXPECT_EQ (f.manager().learnedChannel, 5);
    EXPECT_EQ (overlay->getPromptText(), "Now touch a control in the plugin");
    EXPECT_EQ (parameter->getValue(), before); // the learning controller moves nothing yet
    EXPECT_TRUE (editortest::writePng (f.editor->createComponentSnapshot (f.editor->getLocalBounds()), "EditorMidiLearn-waiting-1152x648.png"));

    // The real click on the knob reaches the overlay, which maps the knob under it.
    EXPECT_EQ (f.clickAt (centre), overlay);
    EXPECT_EQ (f.manager().learnState, 3);
    ASSERT_EQ (f.overlay(), overlay);
    EXPECT_EQ (overlay->getPromptText(), "Mic Pos is now mapped to CC 93  (Ch 5)");
    EXPECT_TRUE (overlay->getOkButton().isVisible());
    EXPECT_FALSE (overlay->getCancelButton().isVisible());
    const auto mappings = f.manager().getMappings();
    ASSERT_EQ (mappings.size(), 1u);
    EXPECT_EQ (mappings[0].cc, 93);
    EXPECT_EQ (mappings[0].channel, 5);
    EXPECT_EQ (mappings[0].paramID, micPosID);
    EXPECT_EQ (parameter->getValue(), before); // the click itself turned nothing
    EXPECT_TRUE (editortest::writePng (f.editor->createComponentSnapshot (f.editor->getLocalBounds()), "EditorMidiLearn-mapped-1152x648.png"));

    // OK, clicked as a person would, ends learning; the posted refresh removes the overlay.
    juce::Component::SafePointer<juce::Component> watch (overlay);
    auto* okButton = &overlay->getOkButton();
    const auto ok = okButton->getBounds().getCentre();
    EXPECT_EQ (f.clickAt (ok), okButton); // the overlay may be gone once the click returns
    pumpMessages (30);
    EXPECT_EQ (f.manager().learnState, 0);
    EXPECT_EQ (f.editor->midiLearnOverlay, nullptr);
    EXPECT_EQ (watch, nullptr);

    // Later values of that controller move the knob's parameter to value / 127, and the knob with it.
    for (const int value : { 127, 0, 64, 1, 100 })
    {
        SCOPED_TRACE (value);
        f.sendController (5, 93, value);
        EXPECT_FLOAT_EQ (parameter->getValue(), (float) value / 127.0f);
        EXPECT_NEAR (knob.getValue(), knob.getMinimum() + (knob.getMaximum() - knob.getMinimum()) * value / 127.0, 1e-5);
    }
    // The same controller on another channel is another controller.
    f.sendController (6, 93, 3);
    EXPECT_FLOAT_EQ (parameter->getValue(), 100.0f / 127.0f);

    // With the overlay gone the same click reaches the knob itself again.
    EXPECT_EQ (f.clickAt (centre), &knob);
}

TEST (EditorMidiLearn, EveryKnobCanBeLearnedByTouchAtEverySize)
{
    ShowingEditor f;
    ASSERT_NE (f.editor->getPeer(), nullptr);

    struct Size
    {
        int w, h;
        const char* screenshot; // written while the window waits for a knob
    };
    // The range's ends, the opening size, sizes between, one whose scale leaves fractions
    // everywhere, and one of a host that ignores the aspect ratio (black bars at the sides).
    const Size sizes[] = { { 480, 270, "EditorMidiLearn-every-knob-480x270.png" },
                           { 800, 450, nullptr },
                           { 1001, 563, nullptr },
                           { 1152, 648, "EditorMidiLearn-every-knob-1152x648.png" },
                           { 1366, 768, nullptr },
                           { 1200, 600, nullptr },
                           { 1920, 1080, "EditorMidiLearn-every-knob-1920x1080.png" } };

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (juce::String (size.w) + " x " + juce::String (size.h));
        f.editor->setSize (size.w, size.h);
        pumpMessages (20);
        ASSERT_EQ (f.editor->getLocalBounds(), juce::Rectangle<int> (0, 0, size.w, size.h));

        for (int i = 0; i < ZQZorvelAudioProcessorEditor::numControls; ++i)
        {
            auto& knob = f.editor->sliders[i];
            const auto id = knob.getComponentID();
            SCOPED_TRACE (id);
            const int cc = 20 + i;

            f.editor->startMidiLearn();
            pumpMessages (5);
            auto* overlay = f.overlay();
            ASSERT_NE (overlay, nullptr);

            // The panel (and the buttons in it) leaves the whole knob in sight.
            const auto panel = overlay->getPanelBounds();
            EXPECT_TRUE (f.editor->getLocalBounds().contains (panel));
            EXPECT_GE (panel.getHeight(), 100);
            EXPECT_FALSE (panel.intersects (knob.getBounds()));
            EXPECT_TRUE (f.editor->getLocalBounds().contains (knob.getBounds()));

            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, cc, 64), 0);
            f.manager().processMidi (midi);
            f.manager().runTimerCallbackNow();
            pumpMessages (5);
            ASSERT_EQ (f.manager().learnState, 2);

            if (i == 0 && size.screenshot != nullptr)
            {
                EXPECT_TRUE (editortest::writePng (f.editor->createComponentSnapshot (f.editor->getLocalBounds()), size.screenshot));
            }

            // A click on the knob's centre, through the window, reaches the overlay and maps that knob.
            EXPECT_EQ (f.clickAt (knob.getBounds().getCentre(), 5), overlay);
            EXPECT_EQ (f.manager().learnState, 3);
            EXPECT_EQ (f.manager().lastMappedParamID, id);
        }

        // All 30 knobs mapped, each to its own controller.
        const auto mappings = f.manager().getMappings();
        ASSERT_EQ (mappings.size(), (size_t) ZQZorvelAudioProcessorEditor::numControls);
        for (const auto& m : mappings)
            EXPECT_EQ (m.paramID, f.editor->sliders[m.cc - 20].getComponentID());

        f.manager().stopLearning();
        pumpMessages (10);
    }
}
