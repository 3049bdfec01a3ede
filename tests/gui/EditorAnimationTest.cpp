#include "EditorTestSupport.h"

#include "plugin/Parameters.h"

#include <gtest/gtest.h>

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
} // namespace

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
    level.store (-14.9f);
    editor.timerCallback();
    EXPECT_EQ (editor.lastLedStep, 32);
    EXPECT_FLOAT_EQ (editor.faceplate.ledAlpha, 0.5f);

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

    const auto eqLed = fp.ledRects[3].getCentre().toInt();

    const auto brightnessAt = [&] (float alpha)
    {
        fp.ledAlpha = alpha;
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        editor.paint (g);
        return image.getPixelAt (eqLed.x, eqLed.y).getBrightness();
    };

    EXPECT_FLOAT_EQ (brightnessAt (0.0005f), 0.0f);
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
    for (auto& strips : fp.knobStrips)
        for (auto& s : strips)
            s = solidImage (32 * 4, 4, juce::Colours::red);
    for (auto& s : fp.knobStrips[1])
        s = {};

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
