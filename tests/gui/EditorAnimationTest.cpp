/*
 * Checks how the editor's picture follows the processor: parameter values choose knob frames, the
 * talkbox level chooses the mouth frame and the output level sets the LED step and opacity. Most
 * tests store a level or parameter, call timerCallback by hand and then read the faceplate's
 * fields, so the result doesn't wait on a running timer. The painting tests render the editor into
 * an image and compare it with a reference drawn here from the full-size images. The last test
 * compares the pixels that changed between two ticks with the areas the editor asked to repaint.
 */
#include "EditorTestSupport.h"

#include "plugin/Parameters.h"
#include "support/RepaintRecorder.h"

#include <gtest/gtest.h>

#include <cmath>

using editortest::EditorFixture;
using editortest::setNormalised;

namespace
{
    // Normalised defaults of the effect knobs, rounded to 128 frames:
    // e.g. eqLopassFreq 800 Hz of 20..20000 is 0.039 -> 4.96 -> 5; compressThreshold
    // -18 dB of -40..0 is 0.55 -> 69.85 -> 70; spaceTail 1 s of 0.1..5 is 0.184 -> 23.3 -> 23.
    constexpr int defaultFrames[20] = { 0, 64, 5, 6, 16,  0, 64, 0, 0, 64,
                                        0, 64, 70, 12, 12, 0, 64, 0, 23, 64 };

    juce::Image solidImage (int w, int h, juce::Colour c)
    {
        juce::Image img (juce::Image::ARGB, w, h, true);
        img.clear (img.getBounds(), c);
        return img;
    }

    // Casts cut towards zero, and position and size are cut separately: x 10.6 with width 20.6
    // becomes 10 and 20, so the right edge is 30, not 31. Rounding here would shift the reference
    // by a pixel against the editor's own paint.
    juce::Rectangle<int> truncated (const juce::Rectangle<float>& r)
    {
        return { (int) r.getX(), (int) r.getY(), (int) r.getWidth(), (int) r.getHeight() };
    }

    // The editor's own paint (not its children) at a pixel scale.
    juce::Image paintedByTheEditor (ZQZorvelAudioProcessorEditor& editor, float pixelScale = 1.0f)
    {
        // The image is sized in physical pixels: an 800 by 450 editor at scale 2 gives 1600 by
        // 900.
        juce::Image out (juce::Image::ARGB, juce::roundToInt ((float) editor.getWidth() * pixelScale),
                         juce::roundToInt ((float) editor.getHeight() * pixelScale), true);
        juce::Graphics g (out);
        // The transform is the one place where the editor can learn the pixel scale, as its own
        // size stays in logical units.
        g.addTransform (juce::AffineTransform::scale (pixelScale));
        editor.paint (g);
        return out;
    }

    // Reference: the same faceplate drawn straight from the full-size images, each one
    // resampled into its rectangle while painting.
    juce::Image paintedFromFullSizeImages (const ZQZorvelAudioProcessorEditor& editor, float pixelScale = 1.0f)
    {
        // The layers go down in a fixed order, since later ones cover earlier ones: black,
        // composite, LEDs, effect knobs, mouth. It reads the frames and opacity the editor holds
        // now, so call it after the timer step whose picture is wanted.
        const auto& fp = editor.faceplate;
        juce::Image out (juce::Image::ARGB, juce::roundToInt ((float) editor.getWidth() * pixelScale),
                         juce::roundToInt ((float) editor.getHeight() * pixelScale), true);
        juce::Graphics g (out);
        g.addTransform (juce::AffineTransform::scale (pixelScale));
        g.fillAll (juce::Colours::black);

        const auto base = truncated (fp.baseRect);
        g.drawImage (fp.compositeImage, base.getX(), base.getY(), base.getWidth(), base.getHeight(),
                     0, 0, fp.compositeImage.getWidth(), fp.compositeImage.getHeight());

        // The opacity test sits in the loop condition, so at 0.001 or less no LED is drawn at all.
        for (int k = 0; k < FaceplateLayout::numLeds && fp.ledAlpha > 0.001f; ++k)
        {
            const auto& led = fp.ledImages[k];
            const auto dest = truncated (fp.ledRects[k]);
            // The saved state confines the opacity to this LED; without the restore, the knobs and
            // the mouth would be drawn faded too.
            g.saveState();
            g.setOpacity (fp.ledAlpha);
            g.drawImage (led, dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(), 0, 0, led.getWidth(), led.getHeight());
            g.restoreState();
        }

        for (int i = 0; i < FaceplateLayout::numEffectKnobs; ++i)
            FaceplateRenderer::drawQ (g, fp.knobStrips[i], fp.knobFrame[i], fp.knobRects[i]);
        FaceplateRenderer::drawQ (g, fp.mouthStrips, fp.mouthFrame, fp.mouthRect);
        return out;
    }

    struct Difference
    {
        int largest = 0; // in 8-bit levels, over the four channels
        int pixels = 0;  // pixels that differ at all
        int outside = 0; // of those, pixels outside the given region
    };

    // Walks the size of the first image, so both must have the same size. With the default empty
    // region no point is contained, and outside then equals pixels.
    Difference differenceOf (const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& region = {})
    {
        Difference d;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                // The pixel counts by its worst channel, so a change in one colour isn't averaged
                // away by the other three.
                const auto most = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                              std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()));
                if (most == 0)
                    continue;
                d.largest = juce::jmax (d.largest, most);
                ++d.pixels;
                if (! region.containsPoint ({ x, y }))
                    ++d.outside;
            }
        return d;
    }
} // namespace

// One tick is needed to bring the frames in line with the parameters. The starting levels must lie
// at or below the floor of each meter for the mouth and LEDs to stay at 0.
TEST (EditorAnimation, FirstTickShowsTheDefaultKnobFramesAndLightsNothing)
{
    EditorFixture f;
    auto& editor = *f.editor;
    editor.timerCallback();

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (editor.faceplate.knobFrame[i], defaultFrames[i]) << knobParameterID (i);

    EXPECT_EQ (editor.faceplate.mouthFrame, 0);
    EXPECT_EQ (editor.lastLedStep, 0);
    EXPECT_FLOAT_EQ (editor.faceplate.ledAlpha, 0.0f);
}

TEST (EditorAnimation, KnobFramesFollowValuesRoundingTiesToEven)
{
    EditorFixture f;
    auto& editor = *f.editor;
    auto& p = *f.processor;

    const std::pair<float, int> cases[] { { 0.0f, 0 }, { 1.0f, 127 }, { 0.5f, 64 }, { 0.25f, 32 }, { 0.75f, 95 } };
    for (const auto& [value, frame] : cases)
    {
        setNormalised (p, eqMixID, value);
        setNormalised (p, spaceWidthID, value);
        editor.timerCallback();
        EXPECT_EQ (editor.faceplate.knobFrame[0], frame) << value;
        EXPECT_EQ (editor.faceplate.knobFrame[19], frame) << value;
    }
}

// No tick follows the drag, so the frame can change only through the slider's notification. It has
// to be sent synchronously, or the listeners would run after the checks.
TEST (EditorAnimation, ADraggedEffectKnobMovesItsFrameWithoutTheTimer)
{
    EditorFixture f;
    auto& editor = *f.editor;
    editor.timerCallback();
    ASSERT_EQ (editor.faceplate.knobFrame[2], 5);

    // eqLopassFreq to its top: the attachment sets the parameter, then the editor hears the slider.
    editor.sliders[2].setValue (20000.0, juce::sendNotificationSync);
    EXPECT_EQ (editor.faceplate.knobFrame[2], 127);

    editor.sliders[0].setValue (0.5, juce::sendNotificationSync);
    EXPECT_EQ (editor.faceplate.knobFrame[0], 64);
    EXPECT_NEAR (f.processor->apvts.getParameter (eqMixID)->getValue(), 0.5f, 1.0e-6f);
}

// The mouth spans -60 to 0 dB over frames 0 to 127, clamped at both ends: -30 dB is halfway, 63.5,
// shown as 64, and -15 dB is 0.75 * 127 = 95.25, shown as 95.
TEST (EditorAnimation, MouthFramesFromTheTalkboxLevel)
{
    EditorFixture f;
    auto& editor = *f.editor;

    const std::pair<float, int> cases[] { { -30.0f, 64 }, { 0.0f, 127 }, { -60.0f, 0 }, { -100.0f, 0 },
                                          { 6.0f, 127 }, { -15.0f, 95 } };
    for (const auto& [db, frame] : cases)
    {
        f.processor->talkboxLevelDb.store (db);
        editor.timerCallback();
        EXPECT_EQ (editor.faceplate.mouthFrame, frame) << db;
    }
}

// Opacity is (dB + 30) / 30 clamped to 0..1, and the step is that value times 64, rounded: -15 dB
// gives 0.5 and step 32.
TEST (EditorAnimation, LedStepsAndOpacityFromTheOutputLevel)
{
    EditorFixture f;
    auto& editor = *f.editor;
    auto& level = f.processor->outputLevelDb;

    struct Case
    {
        float db;
        int step;
        float alpha;
    };
    const Case cases[] { { -60.0f, 0, 0.0f }, { -30.0f, 0, 0.0f }, { -15.0f, 32, 0.5f }, { 0.0f, 64, 1.0f }, { 3.0f, 64, 1.0f } };

    for (const auto& c : cases)
    {
        level.store (c.db);
        editor.timerCallback();
        EXPECT_EQ (editor.lastLedStep, c.step) << c.db;
        EXPECT_NEAR (editor.faceplate.ledAlpha, c.alpha, 1.0e-6f) << c.db;
    }

    // Within one step the opacity is left as it was; a new step takes the exact level.
    level.store (-15.0f);
    editor.timerCallback();
    // 15.1 / 30 * 64 is 32.2, still step 32, so the opacity stays at 0.5 instead of moving to
    // 0.503.
    level.store (-14.9f);
    editor.timerCallback();
    EXPECT_EQ (editor.lastLedStep, 32);
    EXPECT_FLOAT_EQ (editor.faceplate.ledAlpha, 0.5f);

    // 15.5 / 30 * 64 is 33.07, which rounds to a new step, so the opacity is taken over again.
    level.store (-14.5f);
    editor.timerCallback();
    EXPECT_EQ (editor.lastLedStep, 33);
    EXPECT_NEAR (editor.faceplate.ledAlpha, 15.5f / 30.0f, 1.0e-6f);
}

TEST (EditorAnimation, LedsAreNotDrawnAtOrBelowTheThresholdOpacity)
{
    EditorFixture f;
    auto& editor = *f.editor;
    auto& fp = editor.faceplate;

    // A black faceplate with white LEDs and no knob or mouth strips, so only the LEDs light anything.
    fp.compositeImage = solidImage (192, 108, juce::Colours::black);
    for (auto& strips : fp.knobStrips)
        for (auto& s : strips)
            s = {};
    for (auto& s : fp.mouthStrips)
        s = {};
    for (auto& led : fp.ledImages)
        led = solidImage (16, 16, juce::Colours::white);
    editor.resized(); // the window's scaled copies of the new images

    const auto eqLed = fp.ledRects[3].getCentre().toInt();

    // Sets the opacity directly, past the timer, because the level steps could not hit 0.001
    // exactly. White at opacity a over black has brightness a, so the pixel reads back the opacity
    // used.
    const auto brightnessAt = [&] (float alpha)
    {
        fp.ledAlpha = alpha;
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        editor.paint (g);
        return image.getPixelAt (eqLed.x, eqLed.y).getBrightness();
    };

    EXPECT_FLOAT_EQ (brightnessAt (0.0005f), 0.0f);
    // The limit itself still counts as dark: drawing starts strictly above 0.001.
    EXPECT_FLOAT_EQ (brightnessAt (0.001f), 0.0f);
    EXPECT_NEAR (brightnessAt (0.5f), 0.5f, 0.02f);
    EXPECT_NEAR (brightnessAt (1.0f), 1.0f, 0.01f);
}

TEST (EditorAnimation, MissingStripsLeaveOnlyThatKnobUndrawn)
{
    EditorFixture f;
    auto& editor = *f.editor;
    auto& fp = editor.faceplate;

    fp.compositeImage = solidImage (192, 108, juce::Colours::black);
    // A strip of one colour looks the same at any frame, so the test doesn't depend on the knob
    // values.
    for (auto& strips : fp.knobStrips)
        for (auto& s : strips)
            s = solidImage (32 * 4, 4, juce::Colours::red);
    // Knob 1 loses its strips while its neighbours 0 and 2 keep theirs, which shows that a missing
    // image skips one knob and doesn't end the loop.
    for (auto& s : fp.knobStrips[1])
        s = {};
    editor.resized();

    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g (image);
        editor.paint (g);
    }
    const auto at = [&] (int i) { const auto c = fp.knobRects[i].getCentre().toInt(); return image.getPixelAt (c.x, c.y); };
    EXPECT_EQ (at (0), juce::Colours::red);
    EXPECT_EQ (at (1), juce::Colours::black);
    EXPECT_EQ (at (2), juce::Colours::red);
}

// Width and height are logical; pixelScale is physical pixels per logical one, as on a
// high-density display.
struct WindowImageCase
{
    int width, height;
    float pixelScale;
};

class EditorWindowImages : public ::testing::TestWithParam<WindowImageCase>
{
};

// At -8 dB the LEDs have opacity 22 / 30 = 0.73, and at -20 dB the mouth is at frame 85, so the
// comparison covers lit LEDs and a mouth away from its rest frame. The assertion on ledAlpha keeps
// the test from passing with the LEDs dark.
TEST_P (EditorWindowImages, DrawWhatResamplingTheFullSizeImagesWhilePaintingDrew)
{
    const auto c = GetParam();
    EditorFixture f;
    auto& editor = *f.editor;
    editor.setSize (c.width, c.height);
    f.processor->outputLevelDb.store (-8.0f);
    f.processor->talkboxLevelDb.store (-20.0f);
    editor.timerCallback();
    ASSERT_GT (editor.faceplate.ledAlpha, 0.5f);

    // Painting has to come before the checks on the window copies, since the scale reaches the
    // editor through this Graphics alone.
    const auto painted = paintedByTheEditor (editor, c.pixelScale);
    EXPECT_FLOAT_EQ (editor.faceplate.windowPixelScale, c.pixelScale);
    const auto base = truncated (editor.faceplate.baseRect);
    EXPECT_EQ (editor.faceplate.windowComposite.getWidth(), juce::roundToInt ((float) base.getWidth() * c.pixelScale));
    EXPECT_EQ (editor.faceplate.windowComposite.getHeight(), juce::roundToInt ((float) base.getHeight() * c.pixelScale));

    // The scaled copies resample exactly as the paint did; only the LEDs, whose
    // opacity now applies to an already resampled pixel, may round differently.
    const auto d = differenceOf (painted, paintedFromFullSizeImages (editor, c.pixelScale));
    EXPECT_LE (d.largest, 2) << d.pixels << " pixels differ";
}

// 1920 by 810 is wider than 16:9, so its faceplate starts at x 240; the last case paints 800 by
// 450 at two pixels per unit.
INSTANTIATE_TEST_SUITE_P (Sizes, EditorWindowImages,
                          ::testing::Values (WindowImageCase { 1152, 648, 1.0f }, WindowImageCase { 1920, 1080, 1.0f },
                                             WindowImageCase { 480, 270, 1.0f }, WindowImageCase { 1920, 810, 1.0f },
                                             WindowImageCase { 800, 450, 2.0f }));

TEST (EditorAnimation, AnLedStepOrMouthFrameRepaintsWhatChangedAndLittleMore)
{
    EditorFixture f;
    auto& editor = *f.editor;
    auto& p = *f.processor;
    editor.setVisible (true); // an invisible component repaints nothing
    // The component takes ownership of the recorder, so it isn't deleted here and the pointer is
    // good only until the cached image is replaced.
    auto* recorder = new RepaintRecorder (editor);
    editor.setCachedComponentImage (recorder);

    for (const auto& size : { juce::Point<int> (1152, 648), juce::Point<int> (1920, 1080), juce::Point<int> (480, 270) })
    {
        SCOPED_TRACE (juce::String (size.x) + "x" + juce::String (size.y));
        editor.setSize (size.x, size.y);
        p.outputLevelDb.store (-9.0f);
        p.talkboxLevelDb.store (-25.0f);
        editor.timerCallback();
        const auto before = paintedByTheEditor (editor);

        // The resize and the first tick also ask for repaints; clearing drops them so that the
        // areas hold just what the next tick requests.
        recorder->areas.clear();
        // -9 dB is step 45 and -6 dB is step 51, so this tick must redraw the LEDs. The talkbox
        // level is left alone to keep the mouth out of the difference.
        p.outputLevelDb.store (-6.0f);
        editor.timerCallback();
        const auto lit = paintedByTheEditor (editor);
        const auto ledChange = differenceOf (before, lit, recorder->areas);
        EXPECT_GT (ledChange.pixels, 0);
        // A changed pixel outside the requested areas would stay stale on screen until something
        // else repainted it.
        EXPECT_EQ (ledChange.outside, 0);
        // The LED rectangles together cover about 79 % of the window, their lit pixels far less.
        EXPECT_LT (recorder->share(), 0.2);
        EXPECT_GT (recorder->share(), 0.0);

        recorder->areas.clear();
        // The mouth goes from frame 74 to 85 while the LED step holds, so the earlier lit picture
        // serves as the before image.
        p.talkboxLevelDb.store (-20.0f);
        editor.timerCallback();
        const auto mouthChange = differenceOf (lit, paintedByTheEditor (editor), recorder->areas);
        EXPECT_GT (mouthChange.pixels, 0);
        EXPECT_EQ (mouthChange.outside, 0);
        EXPECT_EQ (recorder->areas.getBounds(), editor.faceplate.mouthRect.toNearestInt());
    }

    // Removing the cached image destroys the recorder while the editor it refers to still exists.
    editor.setCachedComponentImage (nullptr);
}
