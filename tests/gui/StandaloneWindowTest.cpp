/*
 * Puts the plug-in editor on the real desktop and checks its drawing, its keyboard handling and
 * what it leaves behind when it closes. The tests run the message loop by hand through
 * pumpMessages, so timers and window events take effect only during those calls. The processor is
 * created before the editor and outlives it; at teardown the processor is told about the editor's
 * end before the editor is deleted. The last test also runs a second thread that processes audio
 * blocks while editors open and close on the test's own thread.
 */
#include "EditorTestSupport.h"

#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using editortest::pumpMessages;

namespace
{
    // The editor inside a desktop window, as a standalone host shows it.
    struct DesktopWindow : juce::DocumentWindow
    {
        explicit DesktopWindow (juce::AudioProcessorEditor* editor)
            : juce::DocumentWindow ("Zorvel Daviru Talkbox Revuduvi", juce::Colours::black, 0, true)
        {
            setUsingNativeTitleBar (true);
            // The window does not own the editor, so the test's unique_ptr stays the sole owner.
            // The true makes the window take its size from the editor.
            setContentNonOwned (editor, true);
            setTopLeftPosition (0, 0);
            setVisible (true);
        }
    };

    // ASSERT_TRUE returns only from this helper, which is why it is void: a failed write marks the
    // test as failed, but the caller carries on.
    void writeScreenshot (juce::Component& c, const juce::String& name)
    {
        ASSERT_TRUE (editortest::writePng (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), name));
    }

    // Samples every fourth pixel in both directions, so a 1152x648 image gives 288 x 162 = 46656
    // samples. An empty area gives 0 instead of a division by zero.
    float meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
    {
        double sum = 0.0;
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); y += 4)
            for (int x = area.getX(); x < area.getRight(); x += 4, ++n)
                sum += image.getPixelAt (x, y).getBrightness();
        return n > 0 ? (float) (sum / n) : 0.0f;
    }

    // Blocks of voice and MIDI notes through the processor on a host-like audio thread.
    class AudioThread
    {
    public:
        // The processor is prepared before the thread starts, so the first block cannot arrive
        // ahead of prepareToPlay.
        explicit AudioThread (ZQZorvelAudioProcessor& p) : processor (p)
        {
            processor.prepareToPlay (48000.0, 512);
            thread = std::thread ([this] { run(); });
        }

        // The order matters: the join waits for the block in progress, so releaseResources never
        // overlaps processBlock. Destroying a thread that is still joinable would end the program.
        ~AudioThread()
        {
            running.store (false);
            thread.join();
            processor.releaseResources();
        }

        int blocks() const { return blockCount.load(); }

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            // The fixed seed gives the same sequence of automation values on every run.
            juce::Random random (42);
            int n = 0;

            while (running.load())
            {
                // The buffer is refilled for each block because processBlock works in place.
                // Counting samples across blocks keeps the sine continuous: block 1 starts at
                // sample 512, where block 0 left off.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (c, i, 0.3f * std::sin ((float) (n * 512 + i) * 0.05f));

                midi.clear();
                // A note starts every 40 blocks and is released 20 blocks later. Blocks 0, 40 and
                // 80 play notes 48, 52 and 56, then block 120 is back at 48.
                if (n % 40 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + n % 12, (juce::uint8) 100), 0);
                if (n % 40 == 20)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

                // Host automation from the audio thread reaches the labels through the window's timer.
                if (n % 8 == 0)
                    processor.apvts.getParameter (eqGainID)->setValueNotifyingHost (random.nextFloat());

                {
                    // Held only around processBlock, so code that takes the same callback lock on
                    // another thread waits for at most the current block.
                    const juce::ScopedLock lock (processor.getCallbackLock());
                    processor.processBlock (buffer, midi);
                }

                ++n;
                // Published after the block is done, so blocks() counts finished blocks only.
                blockCount.store (n);
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        }

        // Held by reference, so the processor must outlive this object.
        ZQZorvelAudioProcessor& processor;
        std::atomic<bool> running { true };
        std::atomic<int> blockCount { 0 };
        std::thread thread;
    };
} // namespace

TEST (StandaloneWindow, OpensOnTheDesktopAndDrawsTheFaceplateAtBothSizes)
{
    editortest::ignoreXErrors();
    auto processor = editortest::makeProcessor();
    auto editor = std::make_unique<ZQZorvelAudioProcessorEditor> (*processor, processor->apvts);

    {
        DesktopWindow window (editor.get());
        pumpMessages (100);
        ASSERT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), 1152);
        EXPECT_EQ (editor->getHeight(), 648);

        // Some level so that the mouth opens and the LEDs light.
        processor->talkboxLevelDb.store (-12.0f);
        processor->outputLevelDb.store (-6.0f);
        EXPECT_TRUE (editortest::pumpMessagesUntil ([&] { return editor->faceplate.mouthFrame == 102; }))
            << "mouth frame " << editor->faceplate.mouthFrame;
        EXPECT_TRUE (editortest::pumpMessagesUntil ([&] { return editor->faceplate.ledAlpha > 0.7f; }))
            << "LED alpha " << editor->faceplate.ledAlpha;

        writeScreenshot (*editor, "editor-1152x648.png");
        // Kept from before the resize as the reference for the small size.
        const auto big = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        EXPECT_GT (meanBrightness (big, big.getBounds()), 0.05f);

        editor->setSize (480, 270);
        pumpMessages (100);
        EXPECT_EQ (editor->getWidth(), 480);
        writeScreenshot (*editor, "editor-480x270.png");
        const auto small = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        // Compares averages because the two images differ in size; if the large one averages 0.30,
        // the small one may lie between 0.25 and 0.35.
        EXPECT_NEAR (meanBrightness (small, small.getBounds()), meanBrightness (big, big.getBounds()), 0.05f);

        // Detaches the editor while both it and the window are alive; the window goes at the end
        // of this scope, the editor later.
        window.clearContentComponent();
    }

    processor->editorBeingDeleted (editor.get());
    editor.reset();
}

TEST (StandaloneWindow, KeysTypedOnTheReplaceQuestionReplaceThePresetOnlyFromReplace)
{
    editortest::ignoreXErrors();
    auto processor = editortest::makeProcessor();
    auto editor = std::make_unique<ZQZorvelAudioProcessorEditor> (*processor, processor->apvts);

    {
        DesktopWindow window (editor.get());
        pumpMessages (100);
        ASSERT_TRUE (editortest::focusWindowOf (window));
        const auto folder = editor->presetManager->userPresetFolder;
        const auto existing = folder.getChildFile ("Voice.zorv");
        // Plain text that no saved preset would contain, so the later checks can tell an untouched
        // file from a replaced one.
        ASSERT_TRUE (existing.replaceWithText ("the preset saved before"));

        // The question takes its keys in the window, where Cancel holds the focus.
        const auto answerWith = [&] (const char* keys, const juce::String& screenshot)
        {
            editor->applySaveChoice (folder.getChildFile ("Voice"));
            ASSERT_NE (editor->alert, nullptr);
            EXPECT_TRUE (window.getPeer()->isFocused()) << "the window lost the X focus";
            // With no focused component the cast yields null, and the next check fails instead of
            // dereferencing it.
            const auto* focused = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());
            EXPECT_TRUE (focused != nullptr && focused->getButtonText() == "Cancel");
            if (screenshot.isNotEmpty())
                writeScreenshot (window, screenshot);

            ASSERT_TRUE (editortest::typeKeys (keys)) << "xdotool could not type \"" << keys << "\" (scripts/install-deps installs it)";
            EXPECT_TRUE (editortest::pumpMessagesUntil ([&] { return editor->alert == nullptr; }, 3000)) << "the question is still open";
            pumpMessages (50);
        };

        // Return alone presses the focused Cancel, so the file must keep its old text.
        answerWith ("Return", "standalone-replace-question.png");
        EXPECT_EQ (existing.loadFileAsString(), "the preset saved before");

        // Tab first moves the focus off Cancel, so the same Return now confirms the replacement.
        answerWith ("Tab Return", {});
        EXPECT_TRUE (existing.loadFileAsString().contains ("<PARAMETERS>"));
        EXPECT_EQ (editor->presetDropdown.getText(), "Voice");

        window.clearContentComponent();
    }

    processor->editorBeingDeleted (editor.get());
    editor.reset();
}

TEST (StandaloneWindow, OpeningAndClosingFiftyTimesWhileAudioRuns)
{
    editortest::ignoreXErrors();
    auto processor = editortest::makeProcessor();
    const auto desktopComponentsBefore = juce::Desktop::getInstance().getNumComponents();
    // Counts are compared with this baseline, so references held before the first editor opens do
    // not matter.
    const auto imageUsersBefore = processor->faceplateCache.compositeImage.getReferenceCount();
    const auto stripUsersBefore = processor->faceplateCache.knobStrips[0][0].getReferenceCount();

    {
        // Declared in an inner scope so that the thread has stopped before the final counts are
        // read.
        AudioThread audio (*processor);

        for (int round = 0; round < 50; ++round)
        {
            auto editor = std::unique_ptr<juce::AudioProcessorEditor> (
                new ZQZorvelAudioProcessorEditor (*processor, processor->apvts));
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
            // Rounds 0, 10, 20, 30 and 40 stay open longer; the others close soon after opening,
            // which covers early teardown too.
            pumpMessages (round % 10 == 0 ? 60 : 10);

            // Exactly one more reference means the open editor shares the cached image and no
            // earlier round has leaked one.
            EXPECT_EQ (processor->faceplateCache.compositeImage.getReferenceCount(), imageUsersBefore + 1);

            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }

        // The audio ran beside the windows all along (a sanitized build may need longer for 50 blocks).
        EXPECT_TRUE (editortest::pumpMessagesUntil ([&] { return audio.blocks() > 50; })) << audio.blocks();
    }

    pumpMessages (50); // what the framework posted for deleted windows runs and does nothing
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopComponentsBefore);
    EXPECT_EQ (processor->faceplateCache.compositeImage.getReferenceCount(), imageUsersBefore);
    EXPECT_EQ (processor->faceplateCache.knobStrips[0][0].getReferenceCount(), stripUsersBefore);
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
}
