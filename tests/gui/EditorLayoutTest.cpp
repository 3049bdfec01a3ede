/*
 * Checks the editor's window limits, its child controls and where each of them lands at several
 * window sizes. Expected positions are worked out here in double precision, by mapping rectangles
 * of the 1920 by 1080 design into the letterboxed area, and compared with the integer bounds the
 * editor gave its components. Setting a size makes the editor lay itself out, after which the
 * tests read the slider, label, button and faceplate rectangles. The last tests paint the editor
 * to look at the side bars and at the state before the controls exist.
 */
#include "EditorTestSupport.h"

#include "gui/FaceplateLayout.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

using editortest::EditorFixture;

namespace
{
    // Reference mapping of a design rectangle into the window, in double precision.
    struct RectD
    {
        double x, y, w, h;
    };

    // Scales by the area's size and then adds its origin; width and height take no offset. With
    // the area 1440 wide at x 240, a design x of 339 becomes 254.25 + 240 = 494.25.
    RectD mapped (const juce::Rectangle<float>& r, const RectD& area)
    {
        return { r.getX() / 1920.0 * area.w + area.x, r.getY() / 1080.0 * area.h + area.y,
                 r.getWidth() / 1920.0 * area.w, r.getHeight() / 1080.0 * area.h };
    }

    // Placement 0 is above, 1 below, 2 left, 3 right, and others give an empty rectangle. A label
    // is half the knob's height, with a gap of 0.15 of that height. Above and below it is 2.6 knob
    // widths wide and centred; at the sides it is 1.8 widths wide and starts a quarter of the
    // knob's height down, which centres it vertically.
    RectD labelNextTo (const RectD& k, int placement)
    {
        const auto lh = k.h * 0.5, g = k.h * 0.15;
        switch (placement)
        {
            case 0: return { k.x + k.w * 0.5 - k.w * 1.3, k.y - lh - g, k.w * 2.6, lh };
            case 1: return { k.x + k.w * 0.5 - k.w * 1.3, k.y + k.h + g, k.w * 2.6, lh };
            case 2: return { k.x - k.w * 1.8 - g, k.y + lh * 0.5, k.w * 1.8, lh };
            case 3: return { k.x + k.w + g, k.y + lh * 0.5, k.w * 1.8, lh };
            default: return { 0, 0, 0, 0 };
        }
    }

    // Nearest integer; a value this close to a half may go either way in single precision.
    ::testing::AssertionResult roundsTo (double v, int actual)
    {
        // Taking the floor makes the distance to the half right for negative values too. For
        // 2.4995 both 2 and 3 pass, while 2.4 accepts 2 alone.
        const auto lower = std::floor (v);
        if (std::abs (v - lower - 0.5) < 1.0e-3)
        {
            if (actual == (int) lower || actual == (int) lower + 1)
                return ::testing::AssertionSuccess();
        }
        else if (actual == (int) std::lround (v))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << actual << " is not the nearest integer to " << v;
    }

    // Position and size are rounded one by one, not edge by edge, so the right edge may differ by
    // a pixel from the rounded exact edge.
    void expectRounded (const RectD& expected, juce::Rectangle<int> actual, const juce::String& what)
    {
        SCOPED_TRACE (what.toStdString());
        EXPECT_TRUE (roundsTo (expected.x, actual.getX()));
        EXPECT_TRUE (roundsTo (expected.y, actual.getY()));
        EXPECT_TRUE (roundsTo (expected.w, actual.getWidth()));
        EXPECT_TRUE (roundsTo (expected.h, actual.getHeight()));
    }

    // Controls 0 to 19 are effect knobs and 20 to 29 synth knobs, so control 20 reads
    // synthKnobSrc[0]. An index outside 0 to 29 isn't caught.
    const juce::Rectangle<float>& designRectOfControl (int i)
    {
        return i < 20 ? FaceplateLayout::knobSrc[i] : FaceplateLayout::synthKnobSrc[i - 20];
    }

    // The area is the largest 16:9 rectangle centred in the window, and lafScale is its width over
    // the opening width of 1152: 1440 / 1152 = 1.25.
    struct SizeCase
    {
        int width, height;
        RectD area;
        float lafScale;
    };
} // namespace

TEST (EditorWindow, OpensAt1152x648AndKeeps16by9WithinTheLimits)
{
    EditorFixture f;
    auto& editor = *f.editor;

    EXPECT_EQ (editor.getWidth(), 1152);
    EXPECT_EQ (editor.getHeight(), 648);
    EXPECT_TRUE (editor.isResizable());
    EXPECT_EQ (editor.resizableCorner, nullptr);

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 480);
    EXPECT_EQ (constrainer->getMinimumHeight(), 270);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1920);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1080);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 1920.0 / 1080.0, 1.0e-9);

    // setBoundsConstrained applies the limits, which a plain setSize would bypass. A request below
    // the minimum ends at 480 by 270.
    editor.setBoundsConstrained ({ 0, 0, 100, 100 });
    EXPECT_EQ (editor.getWidth(), 480);
    EXPECT_EQ (editor.getHeight(), 270);

    editor.setBoundsConstrained ({ 0, 0, 1000, 1000 });
    // Whole-pixel sizes can't always hit 16:9 exactly, hence the tolerance.
    EXPECT_NEAR ((double) editor.getWidth() / editor.getHeight(), 16.0 / 9.0, 0.01);

    editor.setBoundsConstrained ({ 0, 0, 4000, 3000 });
    EXPECT_EQ (editor.getWidth(), 1920);
    EXPECT_EQ (editor.getHeight(), 1080);
}

// Child order matters because later children lie in front and get the mouse first. Indices 0 to 29
// are sliders, 30 to 59 their labels and 60 to 64 the preset bar, 65 in all.
TEST (EditorWindow, ControlsCarryTheirParameterIDsInChildOrder)
{
    EditorFixture f;
    auto& editor = *f.editor;

    ASSERT_TRUE (editor.controlsInitialised);
    ASSERT_EQ (editor.getNumChildComponents(), 65);

    for (int i = 0; i < 30; ++i)
    {
        SCOPED_TRACE (i);
        auto& slider = editor.sliders[i];
        EXPECT_EQ (editor.getChildComponent (i), &slider);
        EXPECT_EQ (editor.getChildComponent (30 + i), editor.knobLabels[i].get());
        EXPECT_EQ (slider.getComponentID(), knobParameterID (i));
        EXPECT_TRUE (slider.getName().isEmpty());
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_TRUE (slider.isVisible());
        // The faceplate paints the effect knobs, so their sliders are fully transparent. They must
        // still be visible as components, since a hidden one would get no mouse events.
        EXPECT_FLOAT_EQ (slider.getAlpha(), i < 20 ? 0.0f : 1.0f);
        if (i >= 20)
        {
            EXPECT_EQ (&slider.getLookAndFeel(), &editor.synthKnobLAF);
        }
        EXPECT_NE (editor.sliderAttachments[i], nullptr);

        ASSERT_NE (editor.knobLabels[i], nullptr);
        EXPECT_FALSE (editor.knobLabels[i]->isVisible());
        EXPECT_EQ (editor.knobLabels[i]->getParameterID(), knobParameterID (i));
        EXPECT_EQ (editor.knobLabels[i]->getKnob(), &slider);
    }

    EXPECT_EQ (editor.getChildComponent (60), &editor.burgerButton);
    EXPECT_EQ (editor.getChildComponent (61), &editor.saveButton);
    EXPECT_EQ (editor.getChildComponent (62), &editor.presetDropdown);
    EXPECT_EQ (editor.getChildComponent (63), &editor.prevButton);
    EXPECT_EQ (editor.getChildComponent (64), &editor.nextButton);

    // The attachment drives the slider: the slider follows the parameter's range.
    EXPECT_DOUBLE_EQ (editor.sliders[1].getMinimum(), -12.0);
    EXPECT_DOUBLE_EQ (editor.sliders[1].getMaximum(), 12.0);
}

TEST (EditorWindow, LabelSuffixesAndPlacements)
{
    EditorFixture f;
    const char* suffixes[30] = { "%", " dB", " Hz", " Hz", " Hz", "%", " dB", "", "%", "%",
                                 "%", " dB", " dB", " ms", " ms", "%", " dB", "", " s", "%",
                                 "", "%", "", " ms", " st+-", "%", " st", " st", "%", " dB" };
    // The effect knobs come in groups of five placed left, right, below, below, below; the two
    // synth groups use above for their first three.
    const int placements[30] = { 2, 3, 1, 1, 1, 2, 3, 1, 1, 1, 2, 3, 1, 1, 1, 2, 3, 1, 1, 1,
                                 0, 0, 0, 2, 3, 0, 0, 0, 2, 3 };
    for (int i = 0; i < 30; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (f.editor->knobLabels[i]->getSuffix(), juce::String (suffixes[i]));
        EXPECT_EQ (f.editor->knobLabels[i]->getPlacement(), placements[i]);
    }
}

// Worked for the left side: the label is 1.8 * 40 = 72 wide and the gap is 6, so x is 100 - 72 - 6
// = 22, and y is 200 + 10. An unknown placement gives an empty rectangle.
TEST (EditorLayout, LabelPlacementAroundAKnob)
{
    const juce::Rectangle<float> knob { 100.0f, 200.0f, 40.0f, 40.0f };
    EXPECT_EQ (KnobLabel::boundsNextTo (knob, KnobLabel::left).toNearestInt(), juce::Rectangle<int> (22, 210, 72, 20));
    EXPECT_EQ (KnobLabel::boundsNextTo (knob, KnobLabel::right).toNearestInt(), juce::Rectangle<int> (146, 210, 72, 20));
    EXPECT_EQ (KnobLabel::boundsNextTo (knob, KnobLabel::above).toNearestInt(), juce::Rectangle<int> (68, 174, 104, 20));
    EXPECT_EQ (KnobLabel::boundsNextTo (knob, KnobLabel::below).toNearestInt(), juce::Rectangle<int> (68, 246, 104, 20));
    EXPECT_TRUE (KnobLabel::boundsNextTo (knob, 7).isEmpty());
}

TEST (EditorLayout, EqMixAndItsLabelAtTheOpeningSize)
{
    EditorFixture f;
    EXPECT_EQ (f.editor->sliders[0].getBounds(), juce::Rectangle<int> (203, 505, 28, 25));
    EXPECT_EQ (f.editor->knobLabels[0]->getBounds(), juce::Rectangle<int> (149, 511, 51, 13));
}

class EditorLayoutAtSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P (EditorLayoutAtSize, LetterboxAndEveryControl)
{
    const auto c = GetParam();
    EditorFixture f;
    auto& editor = *f.editor;
    // Goes past the constrainer on purpose, as the 1920 by 810 case breaks the fixed aspect ratio.
    editor.setSize (c.width, c.height);

    EXPECT_FLOAT_EQ (editor.layoutArea.getX(), (float) c.area.x);
    EXPECT_FLOAT_EQ (editor.layoutArea.getY(), (float) c.area.y);
    EXPECT_FLOAT_EQ (editor.layoutArea.getWidth(), (float) c.area.w);
    EXPECT_FLOAT_EQ (editor.layoutArea.getHeight(), (float) c.area.h);
    EXPECT_EQ (editor.faceplate.baseRect, editor.layoutArea);
    EXPECT_NEAR (editor.dropdownLAF->scale, c.lafScale, 1.0e-5);
    EXPECT_NEAR (editor.burgerLAF->scale, c.lafScale, 1.0e-5);
    EXPECT_NEAR (editor.saveLAF->scale, c.lafScale, 1.0e-5);
    EXPECT_NEAR (editor.navLAF->scale, c.lafScale, 1.0e-5);

    for (int i = 0; i < 30; ++i)
    {
        const auto knob = mapped (designRectOfControl (i), c.area);
        expectRounded (knob, editor.sliders[i].getBounds(), "slider " + knobParameterID (i));

        // The editor keeps unrounded knob rectangles beside the component bounds; the tolerance
        // allows for single precision.
        const auto& actualKnob = editor.sliderBounds[i];
        EXPECT_NEAR (actualKnob.getX(), knob.x, 1.0e-3);
        EXPECT_NEAR (actualKnob.getWidth(), knob.w, 1.0e-3);

        auto* label = editor.knobLabels[i].get();
        // The label is derived from the exact knob, not from the slider's rounded bounds, so
        // rounding happens once.
        expectRounded (labelNextTo (knob, label->getPlacement()), label->getBounds(), "label " + knobParameterID (i));
    }

    // The painted knob and the transparent slider over it must share one rectangle, or the mouse
    // would miss what the user sees.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (editor.faceplate.knobRects[i], editor.sliderBounds[i]);

    const auto mouth = mapped (FaceplateLayout::mouthSrc, c.area);
    expectRounded (mouth, editor.faceplate.mouthRect.toNearestInt(), "mouth");

    // The extremes start far beyond any window, so the first LED replaces all four.
    double left = 1.0e9, top = 1.0e9, right = -1.0e9, bottom = -1.0e9;
    for (int k = 0; k < FaceplateLayout::numLeds; ++k)
    {
        const auto led = mapped (FaceplateLayout::ledSrc[k], c.area);
        expectRounded (led, editor.faceplate.ledRects[k].toNearestInt(), "led " + juce::String (k));
        left = std::min (left, led.x);
        top = std::min (top, led.y);
        right = std::max (right, led.x + led.w);
        bottom = std::max (bottom, led.y + led.h);
    }
    expectRounded ({ left, top, right - left, bottom - top }, editor.faceplate.ledUnion.toNearestInt(), "led union");

    const std::pair<juce::Component*, const juce::Rectangle<float>*> bar[] {
        { &editor.burgerButton, &FaceplateLayout::burgerSrc }, { &editor.saveButton, &FaceplateLayout::saveSrc },
        { &editor.presetDropdown, &FaceplateLayout::dropdownSrc }, { &editor.prevButton, &FaceplateLayout::prevSrc },
        { &editor.nextButton, &FaceplateLayout::nextSrc }
    };
    for (const auto& [component, src] : bar)
        expectRounded (mapped (*src, c.area), component->getBounds(), "preset bar");
}

// In the 1920 by 810 case the height limits the area: 810 * 16 / 9 = 1440 wide, leaving 240 at
// each side.
INSTANTIATE_TEST_SUITE_P (Sizes, EditorLayoutAtSize,
                          ::testing::Values (SizeCase { 1152, 648, { 0, 0, 1152, 648 }, 1.0f },
                                             SizeCase { 1920, 1080, { 0, 0, 1920, 1080 }, 1.6666666f },
                                             SizeCase { 1920, 810, { 240, 0, 1440, 810 }, 1.25f },
                                             SizeCase { 480, 270, { 0, 0, 480, 270 }, 0.41666666f }));

// At scale 1 the mapping drops out, so a difference here points at rounding or at the design
// table.
TEST (EditorLayout, AtFullDesignSizeEveryControlIsItsDesignRectangle)
{
    EditorFixture f;
    f.editor->setSize (1920, 1080);

    for (int i = 0; i < 30; ++i)
        EXPECT_EQ (f.editor->sliders[i].getBounds(), designRectOfControl (i).toNearestInt()) << i;
    EXPECT_EQ (f.editor->burgerButton.getBounds(), juce::Rectangle<int> (688, 89, 44, 44));
    EXPECT_EQ (f.editor->nextButton.getBounds(), juce::Rectangle<int> (1185, 89, 46, 44));
    // eqMix (339, 841, 47, 42): its left label 84.6 wide, 6.3 away, 10.5 below the top.
    EXPECT_EQ (f.editor->knobLabels[0]->getBounds(), juce::Rectangle<int> (248, 852, 85, 21));
}

TEST (EditorLayout, SideBarsAreBlackWhenTheHostIgnoresTheAspectRatio)
{
    EditorFixture f;
    auto& editor = *f.editor;
    editor.setSize (1920, 810);

    juce::Image image (juce::Image::ARGB, 1920, 810, true);
    {
        juce::Graphics g (image);
        editor.paint (g);
    }

    // Without the picture the whole window could be black and the bar checks would prove nothing.
    ASSERT_TRUE (editor.faceplate.compositeImage.isValid());
    // The bars cover x 0 to 239 and 1680 to 1919; 239 is the last column of the left one.
    for (int x : { 0, 120, 239, 1681, 1919 })
        EXPECT_EQ (image.getPixelAt (x, 400), juce::Colours::black) << x;

    // The faceplate fills the area between the bars.
    int nonBlack = 0;
    // Steps of 16 over 1440 columns give 90 samples along the middle row, and more than half must
    // be lit.
    for (int x = 240; x < 1680; x += 16)
        nonBlack += image.getPixelAt (x, 405).getBrightness() > 0.02f ? 1 : 0;
    EXPECT_GT (nonBlack, 45);
}

TEST (EditorLayout, BeforeTheControlsExistTheWindowIsBlackAndOnlyTheAreaIsLaidOut)
{
    EditorFixture f;
    auto& editor = *f.editor;
    // Puts the editor back in its state before the controls are made, when a resize can already
    // arrive.
    editor.controlsInitialised = false;
    const auto sliderBefore = editor.sliders[0].getBounds();
    editor.setSize (1920, 1080);

    EXPECT_EQ (editor.layoutArea, juce::Rectangle<float> (0, 0, 1920, 1080));
    EXPECT_EQ (editor.sliders[0].getBounds(), sliderBefore);
    // The faceplate keeps the rectangle of the opening size, which shows that the layout stopped
    // after working out the area.
    EXPECT_EQ (editor.faceplate.baseRect, juce::Rectangle<float> (0, 0, 1152, 648));

    juce::Image image (juce::Image::ARGB, 64, 64, true);
    {
        juce::Graphics g (image);
        editor.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (32, 32), juce::Colours::black);
    // Restored so that the fixture takes the editor down in its normal state.
    editor.controlsInitialised = true;
}
