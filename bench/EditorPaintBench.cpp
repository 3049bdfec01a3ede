// What the window costs the message thread with the software renderer, at the
// opening size and at the largest: one full paint of the editor (faceplate, lit LEDs,
// knobs, mouth and every child), and the repaint of one animation frame, that is
// the areas the animation timer invalidates when the LED step changes, when the
// mouth frame changes, or both. "area_pct" is the share of the window repainted,
// "rects" the number of rectangles it is made of.
//
// The machine may be busy: run with --benchmark_repetitions=N and read the medians.
// With ZORVEL_PAINT_SNAPSHOTS set to a folder, each full paint is also written there
// as paint-<w>x<h>.png. Needs the faceplate images in a "Resources" folder beside
// the program (the build puts them there).

#include "gui/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/RepaintRecorder.h"
#include "support/TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
struct OpenWindow
{
    OpenWindow (int width, int height)
    {
        processor = std::make_unique<ZQZorvelAudioProcessor>();
        editor.reset (static_cast<ZQZorvelAudioProcessorEditor*> (processor->createEditor()));
        editor->setSize (width, height);
        editor->setVisible (true);
        recorder = new RepaintRecorder (*editor);
        editor->setCachedComponentImage (recorder);
        canvas = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        editor->timerCallback();
    }

    ~OpenWindow()
    {
        editor->setCachedComponentImage (nullptr);
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    bool imagesLoaded() const { return processor->faceplateCache.compositeImage.isValid(); }

    // Paints what a window would after the given areas were invalidated; returns milliseconds.
    double paint (const juce::RectangleList<int>& region)
    {
        // The editor paints itself through the recorder only when a parent paints
        // it; painting it directly goes the normal way.
        const auto start = std::chrono::steady_clock::now();
        {
            juce::LowLevelGraphicsSoftwareRenderer context (canvas, {}, region);
            juce::Graphics g (context);
            editor->paintEntireComponent (g, true);
        }
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }

    TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<ZQZorvelAudioProcessor> processor;
    std::unique_ptr<ZQZorvelAudioProcessorEditor> editor;
    RepaintRecorder* recorder = nullptr;
    juce::Image canvas;
};

double areaOf (const juce::RectangleList<int>& region)
{
    double area = 0.0;
    for (const auto& r : region)
        area += (double) r.getWidth() * (double) r.getHeight();
    return area;
}

void BM_FullPaint (benchmark::State& state)
{
    OpenWindow window ((int) state.range (0), (int) state.range (1));
    if (! window.imagesLoaded())
    {
        state.SkipWithError ("faceplate images not found beside the program");
        return;
    }

    // While audio plays: LEDs lit, mouth half open.
    window.processor->outputLevelDb.store (-6.0f);
    window.processor->talkboxLevelDb.store (-25.0f);
    window.editor->timerCallback();

    const juce::RectangleList<int> everything (window.editor->getLocalBounds());
    window.paint (everything);

    for (auto _ : state)
        state.SetIterationTime (window.paint (everything) / 1000.0);

    // What was measured, for people to look at and compare between builds.
    const auto folder = juce::SystemStats::getEnvironmentVariable ("ZORVEL_PAINT_SNAPSHOTS", {});
    if (juce::File::isAbsolutePath (folder))
    {
        const auto file = juce::File (folder).getChildFile ("paint-" + juce::String (state.range (0)) + "x"
                                                           + juce::String (state.range (1)) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (window.canvas, out))
            state.SkipWithError ("could not write the snapshot");
    }
}

// Frame kinds: 0 the LED step changes, 1 the mouth frame changes, 2 both.
void BM_AnimationFrame (benchmark::State& state)
{
    OpenWindow window ((int) state.range (0), (int) state.range (1));
    const auto kind = state.range (2);
    if (! window.imagesLoaded())
    {
        state.SkipWithError ("faceplate images not found beside the program");
        return;
    }

    auto& processor = *window.processor;
    processor.outputLevelDb.store (-9.0f);
    processor.talkboxLevelDb.store (-25.0f);
    window.editor->timerCallback();
    window.paint (juce::RectangleList<int> (window.editor->getLocalBounds()));

    const auto windowArea = (double) window.editor->getWidth() * (double) window.editor->getHeight();
    double repainted = 0.0, rectangles = 0.0;
    bool flip = false;

    for (auto _ : state)
    {
        flip = ! flip;
        if (kind != 1)
            processor.outputLevelDb.store (flip ? -6.0f : -9.0f); // LED steps 51 and 45
        if (kind != 0)
            processor.talkboxLevelDb.store (flip ? -20.0f : -25.0f); // mouth frames 85 and 74

        window.recorder->areas.clear();
        window.editor->timerCallback();
        const auto region = window.recorder->areas;
        repainted += areaOf (region);
        rectangles += region.getNumRectangles();
        state.SetIterationTime (window.paint (region) / 1000.0);
    }

    state.counters["area_pct"] = benchmark::Counter (100.0 * repainted / windowArea, benchmark::Counter::kAvgIterations);
    state.counters["rects"] = benchmark::Counter (rectangles, benchmark::Counter::kAvgIterations);
}
} // namespace

BENCHMARK (BM_FullPaint)
    ->ArgNames ({ "w", "h" })
    ->Args ({ 1152, 648 })
    ->Args ({ 1920, 1080 })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);

BENCHMARK (BM_AnimationFrame)
    ->ArgNames ({ "w", "h", "kind" })
    ->Args ({ 1152, 648, 0 })
    ->Args ({ 1152, 648, 1 })
    ->Args ({ 1152, 648, 2 })
    ->Args ({ 1920, 1080, 0 })
    ->Args ({ 1920, 1080, 1 })
    ->Args ({ 1920, 1080, 2 })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);
