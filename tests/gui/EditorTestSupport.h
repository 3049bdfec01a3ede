#pragma once

#include "gui/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <memory>

namespace juce
{
// The framework's own message-queue step (Linux), used here to run posted calls.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editortest
{
/** Lets windows go on the desktop in a test program. A bare X server (no window
    manager) lacks some atoms the framework sets on new windows; a plug-in host or a
    standalone app ignores the resulting X errors, while Xlib's default handler would
    end the program. This installs a handler that ignores them, as those do. */
inline void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

/** Runs the message thread's queue for about the given time. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

/** Runs the message loop until `done` holds or `timeoutMilliseconds` have passed; returns
    whether it holds. For what the window's timer does in its own time: a slow (sanitized,
    loaded) machine may need several of the window's paints before the next tick. */
template <typename Predicate>
bool pumpMessagesUntil (Predicate&& done, int timeoutMilliseconds = 10000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        pumpMessages (10);
    }
    return true;
}

/** Gives the desktop window that holds c the X keyboard focus, as a click on it would; a
    bare X server has no window manager to do it. Returns whether the server confirms it.
    A component that grabs the keyboard focus asks the server itself whether its window has
    it, so nothing waits for the framework's own record of the server's focus event (which
    may lie unread in the X library's queue until the next event reaches the program). */
inline bool focusWindowOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return false;
    peer->grabFocus();
    return pumpMessagesUntil ([peer] { return peer->isFocused(); }, 5000);
}

/** Types keys on this program's X display as a person does, through the server's test
    extension (xdotool key names, "Tab Return" for two keys one after the other): each is
    pressed, held for 150 ms and let go in the window that holds the X focus, and the
    framework's X event handling takes it from there, to the window's peer and the focused
    component. The message loop runs meanwhile, so what a key press posts runs before that
    key is let go, as it does for a person. Returns whether xdotool typed them. */
inline bool typeKeys (const juce::String& keys)
{
    // A press as short as 50 ms was now and then lost on a heavily loaded machine (a
    // Return or Escape that never reached the window, 4 to 9 runs in 30 with every core
    // busy); held for 150 ms, as a person holds a key, none in 60.
    juce::StringArray command { "xdotool", "key", "--delay", "300" };
    command.addTokens (keys, " ", "");
    juce::ChildProcess xdotool;
    if (! xdotool.start (command, juce::ChildProcess::wantStdErr))
        return false;
    if (! pumpMessagesUntil ([&xdotool] { return ! xdotool.isRunning(); }))
        return false;
    return xdotool.getExitCode() == 0;
}

/** The source tree's faceplate images (test programs have no bundle beside them). */
inline juce::File sourceResources()
{
    return juce::File (ZORVEL_SOURCE_DIR).getChildFile ("resources");
}

/** The source tree's faceplate, decoded once per test program. */
inline const FaceplateRenderer& sourceFaceplate()
{
    static const FaceplateRenderer images = []
    {
        FaceplateRenderer r;
        r.loadFrom (sourceResources());
        return r;
    }();
    return images;
}

/** A processor whose image cache holds the source tree's faceplate. */
inline std::unique_ptr<ZQZorvelAudioProcessor> makeProcessor()
{
    auto processor = std::make_unique<ZQZorvelAudioProcessor>();
    processor->faceplateCache.copyImagesFrom (sourceFaceplate());
    return processor;
}

/** A processor and its window, deleted as a host does (editorBeingDeleted first). */
struct EditorFixture
{
    EditorFixture() : processor (makeProcessor())
    {
        editor = std::make_unique<ZQZorvelAudioProcessorEditor> (*processor, processor->apvts);
    }

    ~EditorFixture()
    {
        closeEditor();
    }

    void closeEditor()
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    std::unique_ptr<ZQZorvelAudioProcessor> processor;
    std::unique_ptr<ZQZorvelAudioProcessorEditor> editor;
};

/** Writes an image as a PNG file of the given name into the build folder, for people to look at. */
inline bool writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (ZORVEL_BINARY_DIR).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Sets a parameter's normalised value with the host notification. */
inline void setNormalised (ZQZorvelAudioProcessor& p, const juce::String& id, float value)
{
    p.apvts.getParameter (id)->setValueNotifyingHost (value);
}
} // namespace editortest
