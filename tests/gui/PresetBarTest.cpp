#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using editortest::pumpMessages;

namespace
{
// The bar's steps act only on a showing window: put it on the (Xvfb) desktop,
// with the source tree's factory presets.
struct ShowingEditor : editortest::EditorFixture
{
    ShowingEditor()
    {
        editortest::ignoreXErrors();
        editor->presetManager = std::make_unique<PresetManager> (*processor, editortest::sourceResources());
        editor->setupTaskbar();
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (30);
    }

    float plain (const char* id) { return processor->apvts.getRawParameterValue (id)->load(); }
};
} // namespace

TEST (PresetBar, DropdownItemsAndStepping)
{
    ShowingEditor f;
    auto& box = f.editor->presetDropdown;
    const auto names = f.editor->presetManager->getFactoryPresetNames();
    ASSERT_GE (names.size(), 16);
    ASSERT_EQ (box.getNumItems(), names.size() + 1);
    EXPECT_EQ (box.getItemText (0), "Load Custom Preset...");
    EXPECT_EQ (box.getItemId (0), 1);
    for (int k = 0; k < names.size(); ++k)
    {
        EXPECT_EQ (box.getItemId (k + 1), k + 2);
        EXPECT_EQ (box.getItemText (k + 1), names[k]);
    }
    EXPECT_EQ (box.getText(), "Default");

    f.editor->nextButton.onClick();
    EXPECT_EQ (box.getText(), names[0]);
    EXPECT_EQ (box.getSelectedId(), 2);
    f.editor->nextButton.onClick();
    EXPECT_EQ (box.getText(), names[1]);
    f.editor->prevButton.onClick();
    f.editor->prevButton.onClick();
    EXPECT_EQ (box.getText(), "Default");
    EXPECT_EQ (box.getSelectedId(), 0);

    box.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (box.getText(), names[2]);
    EXPECT_FLOAT_EQ (f.plain ("currentPresetIndex"), 2.0f);
}

TEST (PresetBar, ResetReturnsEveryParameterToItsDefault)
{
    ShowingEditor f;
    f.editor->presetManager->loadFactoryPreset (3);
    juce::Random random (5);
    for (auto* p : f.processor->getParameters())
        p->setValueNotifyingHost (random.nextFloat());

    int notified = 0;
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int& n;
        explicit Counter (int& c) : n (c) {}
        void parameterValueChanged (int, float) override { ++n; }
        void parameterGestureChanged (int, bool) override {}
    } counter (notified);
    for (auto* p : f.processor->getParameters())
        p->addListener (&counter);

    f.editor->runMenuAction (1);
    pumpMessages (30);
    for (auto* p : f.processor->getParameters())
    {
        p->removeListener (&counter);
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (50);
    }
    EXPECT_EQ (notified, f.processor->getParameters().size());
    EXPECT_EQ (f.editor->presetDropdown.getText(), "Default");
    EXPECT_EQ (f.editor->presetManager->currentIndex, -1);
    f.editor->nextButton.onClick();
    EXPECT_EQ (f.editor->presetManager->currentIndex, 0);
}

TEST (PresetBar, SaveThenLoadThroughTheChooserSteps)
{
    ShowingEditor f;
    juce::Random random (9);
    for (auto* p : f.processor->getParameters())
        p->setValueNotifyingHost (random.nextFloat());
    std::vector<float> saved;
    for (auto* p : f.processor->getParameters())
        saved.push_back (p->getValue());

    const auto folder = juce::File::createTempFile ("presets");
    folder.createDirectory();
    f.editor->applySaveChoice (folder.getChildFile ("Stage Voice"));
    EXPECT_TRUE (folder.getChildFile ("Stage Voice.zorv").existsAsFile());
    EXPECT_EQ (f.editor->presetDropdown.getText(), "Stage Voice");

    f.editor->runMenuAction (1);
    pumpMessages (30);
    f.editor->applyLoadChoice (folder.getChildFile ("Stage Voice.zorv"));
    for (int i = 0; i < f.processor->getParameters().size(); ++i)
    {
        if (f.processor->getParameters()[i]->getName (50) != "Current Preset Index")
        {
            EXPECT_FLOAT_EQ (f.processor->getParameters()[i]->getValue(), saved[(size_t) i]) << i;
        }
    }
    EXPECT_EQ (f.editor->presetDropdown.getText(), "Stage Voice");
    folder.deleteRecursively();
}

TEST (PresetBar, CancelledOrRejectedLoadShowsTheCurrentNameAgain)
{
    ShowingEditor f;
    f.editor->nextButton.onClick();
    const auto name = f.editor->presetDropdown.getText();
    f.editor->presetDropdown.setText ("Load Custom Preset...", juce::dontSendNotification);
    f.editor->applyLoadChoice (juce::File());
    EXPECT_EQ (f.editor->presetDropdown.getText(), name);

    const auto bad = juce::File::createTempFile (".zorv");
    bad.replaceWithText ("<OTHER/>");
    f.editor->applyLoadChoice (bad);
    EXPECT_EQ (f.editor->presetDropdown.getText(), name);
    EXPECT_EQ (f.editor->presetManager->currentIndex, 0);
    bad.deleteFile();
}

TEST (PresetBar, MenuActionsForMidiLearn)
{
    ShowingEditor f;
    auto& manager = f.processor->midiLearnManager;
    f.editor->runMenuAction (6);
    EXPECT_EQ (manager.learnState, 1);
    EXPECT_NE (f.editor->midiLearnOverlay, nullptr);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, 0), 0);
    manager.processMidi (midi);
    manager.runTimerCallbackNow();
    pumpMessages (30);
    EXPECT_EQ (manager.learnState, 2);
    manager.mapLearnedController ("eqGain");
    pumpMessages (30);
    ASSERT_EQ (manager.getMappings().size(), 1u);

    f.editor->runMenuAction (7);
    EXPECT_TRUE (manager.getMappings().empty());
    f.editor->runMenuAction (0);
}
