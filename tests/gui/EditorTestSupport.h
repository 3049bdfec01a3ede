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
