#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>
#include <vector>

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

    // The alert's text as it is given to assistive technology: "title. message".
    juce::String alertText() const { return editor->alert != nullptr ? editor->alert->getDescription() : juce::String(); }

    // The texts of the alert's buttons, in order.
    juce::StringArray alertButtons() const
    {
        juce::StringArray texts;
        if (editor->alert != nullptr)
            for (auto* child : editor->alert->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child))
                    texts.add (button->getButtonText());
        return texts;
    }

    // Presses one of the alert's buttons as a user would, then runs what that posts.
    void pressAlertButton (const juce::String& text, bool runPosted = true)
    {
        ASSERT_NE (editor->alert, nullptr);
        juce::TextButton* pressed = nullptr;
        for (auto* child : editor->alert->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                pressed = button;
        ASSERT_NE (pressed, nullptr) << text;
        pressed->triggerClick();
        if (runPosted)
            pumpMessages (50);
    }

    void pressAlertOk() { pressAlertButton ("OK"); }
};

// A temporary folder for a test's files, removed with it.
struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder()
    {
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }
    juce::File folder = juce::File::createTempFile ("presets");
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// What a save writes now: the parameter tree in the framework's default XML text.
juce::MemoryBlock presetBytes (ZQZorvelAudioProcessor& processor)
{
    juce::MemoryOutputStream out;
    processor.apvts.copyState().createXml()->writeTo (out, juce::XmlElement::TextFormat());
    return out.getMemoryBlock();
}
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

TEST (PresetBar, BurgerMenuItemsAndScreenshotOfTheOpenMenu)
{
    ShowingEditor f;
    struct Entry
    {
        int id;
        const char* text;
    };
    // 0 marks a separator.
    const Entry expected[] = { { 1, "Reset" },       { 0, "" },          { 2, "Save Preset" },
                               { 3, "Load Preset" }, { 0, "" },          { 6, "MIDI Learn" },
                               { 7, "Clear MIDI Mappings" }, { 0, "" }, { 4, "Manual" },
                               { 5, "Help" } };

    auto menu = f.editor->createBurgerMenu();
    std::vector<std::pair<int, juce::String>> seen;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        seen.emplace_back (item.isSeparator ? 0 : item.itemID, item.isSeparator ? juce::String() : item.text);
    }
    ASSERT_EQ (seen.size(), std::size (expected));
    for (size_t k = 0; k < seen.size(); ++k)
    {
        EXPECT_EQ (seen[k].first, expected[k].id) << "item " << k;
        EXPECT_EQ (seen[k].second, juce::String (expected[k].text)) << "item " << k;
    }

    // A menu closes itself when no window of the program has the keyboard focus, and a bare
    // X server has no window manager to give it: take the focus as a host window would have it.
    // The menu then opens inside the plug-in window, under the menu button.
    ASSERT_NE (f.editor->getPeer(), nullptr);
    f.editor->getPeer()->grabFocus();
    pumpMessages (100);
    ASSERT_TRUE (juce::Process::isForegroundProcess());
    int chosen = -1;
    const auto childrenBefore = f.editor->getNumChildComponents();
    f.editor->createBurgerMenu().showMenuAsync (f.editor->burgerMenuOptions().withParentComponent (f.editor.get()),
                                                [&chosen] (int id) { chosen = id; });
    pumpMessages (200);
    ASSERT_EQ (f.editor->getNumChildComponents(), childrenBefore + 1) << "the menu did not open";
    const auto image = f.editor->createComponentSnapshot (f.editor->getLocalBounds());
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (100);
    EXPECT_EQ (chosen, 0);

    // The menu's light field shows below the button: more bright pixels there than on the bare faceplate.
    const auto button = f.editor->burgerButton.getBounds();
    const auto below = juce::Rectangle<int> (button.getX(), button.getBottom() + 4, 80, 120)
                           .getIntersection (f.editor->getLocalBounds());
    int bright = 0;
    for (int y = below.getY(); y < below.getBottom(); ++y)
        for (int x = below.getX(); x < below.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.7f)
                ++bright;

    EXPECT_TRUE (editortest::writePng (image, "burger-menu-1152x648.png"));
    EXPECT_GT (bright, below.getWidth() * below.getHeight() / 4) << "menu not drawn below the button";

    // The button's own path opens the menu in a window of its own on the desktop.
    const auto peersBefore = juce::ComponentPeer::getNumPeers();
    f.editor->showBurgerMenuDropdown();
    pumpMessages (200);
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore + 1);
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (100);
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
}

TEST (PresetBar, AFailedSaveShowsItsReasonInAnAlertInsideTheWindow)
{
    ShowingEditor f;
    f.editor->nextButton.onClick();
    const auto name = f.editor->presetDropdown.getText();
    ScratchFolder scratch;
    const auto plainFile = scratch.folder.getChildFile ("notes.txt");
    plainFile.replaceWithText ("a file where a folder should be");

    for (const auto& [w, h] : { std::pair { 1152, 648 }, std::pair { 480, 270 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        f.editor->setSize (w, h);
        pumpMessages (20);

        // The chooser's step returns at once; the alert stays until the user answers it.
        f.editor->applySaveChoice (plainFile.getChildFile ("Stage Voice"));
        ASSERT_NE (f.editor->alert, nullptr);
        auto& alert = *f.editor->alert;
        EXPECT_EQ (alert.getParentComponent(), f.editor.get());
        EXPECT_TRUE (alert.isShowing());
        EXPECT_TRUE (alert.isCurrentlyModal());
        EXPECT_TRUE (f.editor->getLocalBounds().contains (alert.getBoundsInParent())) << alert.getBoundsInParent().toString();
        EXPECT_EQ (alert.getName(), "Preset Not Saved");
        EXPECT_TRUE (f.alertText().contains ("\"Stage Voice\" could not be saved in " + plainFile.getFullPathName()))
            << f.alertText();
        EXPECT_TRUE (f.alertText().contains ("Not a directory")) << f.alertText();

        // Nothing claims the preset was saved.
        EXPECT_EQ (f.editor->presetDropdown.getText(), name);
        EXPECT_EQ (f.editor->presetManager->currentName, name);
        EXPECT_FALSE (plainFile.getSiblingFile ("Stage Voice.zorv").exists());

        pumpMessages (50);
        EXPECT_TRUE (editortest::writePng (f.editor->createComponentSnapshot (f.editor->getLocalBounds()),
                                           "preset-save-failed-" + juce::String (w) + "x" + juce::String (h) + ".png"));
        f.pressAlertOk();
        EXPECT_EQ (f.editor->alert, nullptr);
    }

    // A read-only folder, where the user cannot write (root can: then it saves, without alert).
    const auto readOnly = scratch.folder.getChildFile ("ReadOnly");
    readOnly.createDirectory();
    readOnly.setReadOnly (true);
    if (access (readOnly.getFullPathName().toRawUTF8(), W_OK) != 0)
    {
        f.editor->applySaveChoice (readOnly.getChildFile ("Stage Voice"));
        ASSERT_NE (f.editor->alert, nullptr);
        EXPECT_TRUE (f.alertText().contains ("Permission denied")) << f.alertText();
        EXPECT_EQ (f.editor->presetDropdown.getText(), name);
        f.pressAlertOk();
    }

    // A save that works says nothing.
    f.editor->applySaveChoice (scratch.folder.getChildFile ("Stage Voice"));
    EXPECT_EQ (f.editor->alert, nullptr);
    EXPECT_EQ (f.editor->presetDropdown.getText(), "Stage Voice");
}

TEST (PresetBar, ManualAndHelpOpenTheManualShippedInTheResources)
{
    ShowingEditor f;
    std::vector<juce::URL> opened;
    f.editor->openPage = [&opened] (const juce::URL& url) { opened.push_back (url); };

    f.editor->runMenuAction (4);
    f.editor->runMenuAction (5);
    ASSERT_EQ (opened.size(), 2u);
    const auto manual = editortest::sourceResources().getChildFile ("Manual/manual.html");
    for (const auto& url : opened)
    {
        SCOPED_TRACE (url.toString (true));
        EXPECT_TRUE (url.isLocalFile());
        EXPECT_TRUE (url.toString (true).startsWith ("file:///"));
        EXPECT_EQ (url.getLocalFile(), manual);
    }
    EXPECT_EQ (opened[0].getAnchorString(), "");
    EXPECT_EQ (opened[1].getAnchorString(), "#help");
    EXPECT_EQ (f.editor->alert, nullptr);

    // The page is there, has the help section, names every parameter as a host lists
    // it, and sends the reader to no other site.
    ASSERT_TRUE (manual.existsAsFile());
    const auto text = manual.loadFileAsString();
    EXPECT_TRUE (text.contains ("id=\"help\""));
    for (auto* p : f.processor->getParameters())
        EXPECT_TRUE (text.contains (p->getName (100))) << p->getName (100);
    EXPECT_FALSE (text.containsIgnoreCase ("http:") || text.containsIgnoreCase ("https:") || text.containsIgnoreCase ("www."));

    // Without the page in the resources nothing is opened and the user is told.
    ScratchFolder emptyResources;
    f.editor->presetManager = std::make_unique<PresetManager> (*f.processor, emptyResources.folder);
    f.editor->runMenuAction (5);
    EXPECT_EQ (opened.size(), 2u);
    ASSERT_NE (f.editor->alert, nullptr);
    EXPECT_EQ (f.editor->alert->getName(), "Manual Not Found");
    EXPECT_TRUE (f.alertText().contains (emptyResources.folder.getChildFile ("Manual/manual.html").getFullPathName()));
    f.pressAlertOk();
    EXPECT_EQ (f.editor->alert, nullptr);
}

TEST (PresetBar, SavingOverAnExistingPresetAsksFirstAndReplacesItOnlyOnReplace)
{
    // Keys are typed on the display, so they go where a person's go: to the window that
    // holds the X focus, and in it to the component that holds the keyboard focus.
    ShowingEditor f;
    ASSERT_TRUE (editortest::focusWindowOf (*f.editor));
    f.editor->nextButton.onClick();
    const auto name = f.editor->presetDropdown.getText();
    ScratchFolder scratch;
    const auto existing = scratch.folder.getChildFile ("Voice.zorv");
    const juce::String oldText ("<PARAMETERS glideSpeed=\"5\"/>\r\n");
    juce::Random random (26);

    const auto click = [] (const char* button) { return [button] (ShowingEditor& e) { e.pressAlertButton (button); }; };
    const auto type = [] (const char* keys)
    {
        return [keys] (ShowingEditor& e)
        {
            ASSERT_TRUE (editortest::typeKeys (keys)) << "xdotool could not type \"" << keys << "\" (scripts/install-deps installs it)";
            editortest::pumpMessagesUntil ([&e] { return e.editor->alert == nullptr; }, 3000);
            pumpMessages (50);
        };
    };
    // No component of the window holds the keyboard focus, as when the window lost the X
    // focus while the question was open: a key then goes from the peer to the window itself
    // and, past the modal state, to the question.
    const auto typeWithNothingFocused = [type] (const char* keys)
    {
        return [type, keys] (ShowingEditor& e)
        {
            juce::Component::unfocusAllComponents();
            ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
            type (keys) (e);
        };
    };
    struct Answer
    {
        const char* how;
        std::function<void (ShowingEditor&)> give;
        bool replaces;
        bool presetListFocusedBefore = false;
    };
    const Answer answers[] = {
        { "Cancel clicked", click ("Cancel"), false },
        { "Escape", type ("Escape"), false },
        { "Return", type ("Return"), false },
        { "Return, the preset list focused before the question", type ("Return"), false, true },
        { "Return, no component holding the keyboard focus", typeWithNothingFocused ("Return"), false },
        { "Tab to Replace, then Escape", type ("Tab Escape"), false },
        { "Tab twice, round to Cancel again, then Return", type ("Tab Tab Return"), false },
        { "Replace clicked", click ("Replace"), true },
        { "Tab to Replace, then Return", type ("Tab Return"), true },
        { "Tab to Replace, then space", type ("Tab space"), true },
    };

    // A name typed with the extension in any case means the same file, written as ".zorv".
    for (const auto* typed : { "Voice", "Voice.zorv", "Voice.ZORV" })
    {
        SCOPED_TRACE (typed);
        for (const auto& answer : answers)
        {
            SCOPED_TRACE (answer.how);
            if (f.editor->presetManager->currentIndex != 0)
                f.editor->nextButton.onClick();
            ASSERT_EQ (f.editor->presetDropdown.getText(), name);
            for (auto* p : f.processor->getParameters())
                if (p->getName (50) != "Current Preset Index")
                    p->setValueNotifyingHost (random.nextFloat());
            ASSERT_TRUE (existing.replaceWithText (oldText, false, false, nullptr));
            const auto oldBytes = bytesOf (existing);
            const auto newBytes = presetBytes (*f.processor);
            ASSERT_NE (oldBytes.toString(), newBytes.toString());

            if (answer.presetListFocusedBefore)
            {
                f.editor->presetDropdown.grabKeyboardFocus();
                ASSERT_TRUE (f.editor->presetDropdown.hasKeyboardFocus (true));
            }
            f.editor->applySaveChoice (scratch.folder.getChildFile (typed));

            // The question names the file as it will be written, and nothing is written yet.
            ASSERT_NE (f.editor->alert, nullptr);
            EXPECT_EQ (f.editor->alert->getParentComponent(), f.editor.get());
            EXPECT_TRUE (f.editor->alert->isCurrentlyModal());
            EXPECT_EQ (f.editor->alert->getName(), "Replace Preset?");
            EXPECT_TRUE (f.alertText().contains ("Voice.zorv already exists. Do you want to replace it?")) << f.alertText();
            EXPECT_EQ (f.alertButtons(), juce::StringArray ({ "Replace", "Cancel" }));
            EXPECT_EQ (bytesOf (existing).toString(), oldBytes.toString());

            // The window keeps the X focus, and in it the safe answer holds the keyboard
            // focus, whatever held it before.
            EXPECT_TRUE (f.editor->getPeer()->isFocused()) << "the window lost the X focus";
            const auto* focused = dynamic_cast<juce::TextButton*> (juce::Component::getCurrentlyFocusedComponent());
            EXPECT_TRUE (focused != nullptr && f.editor->alert->isParentOf (focused) && focused->getButtonText() == "Cancel")
                << "focused: " << (focused != nullptr ? focused->getButtonText() : juce::String ("no button of the question"));
            if (std::string (typed) == "Voice" && &answer == &answers[0])
            {
                EXPECT_TRUE (editortest::writePng (f.editor->createComponentSnapshot (f.editor->getLocalBounds()),
                                                   "preset-replace-question-1152x648.png"));
            }

            answer.give (f);
            EXPECT_TRUE (f.editor->alert == nullptr) << "the question is still open";
            if (answer.replaces)
            {
                // The settings as they are now, over the old file, and nothing more is asked.
                EXPECT_EQ (bytesOf (existing).toString(), newBytes.toString());
                EXPECT_EQ (f.editor->presetDropdown.getText(), "Voice");
                EXPECT_EQ (f.editor->presetManager->currentIndex, -1);
                EXPECT_FLOAT_EQ (f.plain ("currentPresetIndex"), -1.0f);
            }
            else
            {
                EXPECT_EQ (bytesOf (existing).toString(), oldBytes.toString());
                EXPECT_EQ (f.editor->presetDropdown.getText(), name);
                EXPECT_EQ (f.editor->presetManager->currentName, name);
                EXPECT_EQ (f.editor->presetManager->currentIndex, 0);
                EXPECT_FLOAT_EQ (f.plain ("currentPresetIndex"), 0.0f);
            }

            // Never a second file beside it ("Voice.ZORV", "Voice.zorv.zorv").
            juce::StringArray files;
            for (const auto& file : scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false))
                files.add (file.getFileName());
            EXPECT_EQ (files.joinIntoString (", "), juce::String ("Voice.zorv"));
        }
    }

    // A name no file has yet saves at once.
    const auto newBytes = presetBytes (*f.processor);
    f.editor->applySaveChoice (scratch.folder.getChildFile ("Fresh"));
    EXPECT_EQ (f.editor->alert, nullptr);
    EXPECT_EQ (bytesOf (scratch.folder.getChildFile ("Fresh.zorv")).toString(), newBytes.toString());
    EXPECT_EQ (f.editor->presetDropdown.getText(), "Fresh");
}

TEST (PresetBar, AReplaceQuestionOutlivedByItsWindowWritesNothing)
{
    ScratchFolder scratch;
    const auto existing = scratch.folder.getChildFile ("Voice.zorv");
    ASSERT_TRUE (existing.replaceWithText ("old", false, false, nullptr));

    // Closed with the question open, and closed after Replace but before its answer is handled.
    for (const bool pressReplace : { false, true })
    {
        SCOPED_TRACE (pressReplace ? "replace pressed" : "unanswered");
        ShowingEditor f;
        f.editor->applySaveChoice (scratch.folder.getChildFile ("Voice"));
        ASSERT_NE (f.editor->alert, nullptr);
        if (pressReplace)
            f.pressAlertButton ("Replace", false);
        f.closeEditor();
        pumpMessages (50);
        EXPECT_EQ (existing.loadFileAsString(), "old");
    }
}
