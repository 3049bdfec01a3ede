/*
 * Checks the custom drawing of buttons, knobs and the preset dropdown by painting into in-memory
 * images and reading the pixels back, so no window is needed. Small helpers make the backgrounds,
 * paint a component over a copy, and measure what changed or how tall the dark text is. Button
 * drawing must leave patterned art unchanged, knob drawing is probed at computed points, and
 * dropdown text is recognised as black blended over a known colour. Tests that vary the window
 * scale set it directly on the look-and-feel object, which reads it when drawing or laying out.
 */
#include "gui/BurgerMenuButtonLookAndFeel.h"
#include "gui/PresetDropdownLookAndFeel.h"
#include "gui/PresetNavButtonLookAndFeel.h"
#include "gui/PresetSaveButtonLookAndFeel.h"
#include "gui/SynthVocalKnobLAF.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace
{
// Differs clearly from both the white arc and the grey track, so a probe can tell untouched
// background from either.
const juce::Colour knobBackground { 0xff203040 };
const juce::Colour lightField { 0xffe6e2d6 };
const juce::Colour trackGrey { 0xff666666 };

// Compares each channel separately, alpha included, to allow for rounding in blending: with the
// default tolerance a grey of 102 matches 100 to 104. The channels are promoted to int before
// subtracting, so a negative difference does not wrap.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

juce::Image filled (int w, int h, juce::Colour c)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    img.clear (img.getBounds(), c);
    return img;
}

// Faceplate-like art: a gradient with stripes, so any drawing over it changes pixels.
juce::Image art (int w, int h)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics g (img);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff804020), 0.0f, 0.0f, juce::Colour (0xff2060a0), (float) w, (float) h, false));
    g.fillAll();
    g.setColour (juce::Colour (0xffd0c080));
    // Two-pixel stripes every seven pixels leave no sizeable area of smooth colour in which a
    // faint fill could go unnoticed.
    for (int x = 0; x < w; x += 7)
        g.fillRect (x, 0, 2, h);
    return img;
}

// Walks the first image's area only, so both images should have the same size. The match is exact,
// with no tolerance.
int countDifferences (const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++n;
    return n;
}

juce::Image paintComponentOver (juce::Component& c, const juce::Image& background)
{
    // Copying a juce::Image shares its pixels, so a real copy is needed; painting into the
    // original would alter the background that the result is compared with.
    auto img = background.createCopy();
    juce::Graphics g (img);
    c.paintEntireComponent (g, false);
    return img;
}

// Rows holding ink (pixels darker than mid grey) in an image drawn over white.
int inkHeight (const juce::Image& img)
{
    // -1 means that no dark pixel has been found, which gives a height of 0. Otherwise it is the
    // distance from the first dark row to the last, both included: rows 10 to 18 give 9, and gaps
    // between them count too.
    int top = -1, bottom = -1;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt (x, y).getBrightness() < 0.5f)
            {
                if (top < 0)
                    top = y;
                bottom = y;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

// A pixel of black text blended over background: every channel the same fraction of the background's.
bool isBlackOver (juce::Colour pixel, juce::Colour background)
{
    // Black at coverage a leaves each channel at (1 - a) of the background. Over a background of
    // 230, 226, 214, half coverage gives 115, 113, 107, a ratio of 0.5 in every channel. Coloured
    // text breaks that equality and lighter pixels exceed 1.01, while untouched background passes
    // with a ratio of 1. No background channel may be zero, since each is a divisor.
    const float fr = (float) pixel.getRed() / (float) background.getRed();
    const float fg = (float) pixel.getGreen() / (float) background.getGreen();
    const float fb = (float) pixel.getBlue() / (float) background.getBlue();
    return fr <= 1.01f && std::abs (fr - fg) < 0.04f && std::abs (fr - fb) < 0.04f;
}
} // namespace

//==============================================================================
TEST (ButtonLookAndFeels, LeaveTheFaceplateArtUntouchedAndStillTakeClicks)
{
    BurgerMenuButtonLookAndFeel burger;
    PresetSaveButtonLookAndFeel save;
    PresetNavButtonLookAndFeel nav;
    juce::LookAndFeel_V4 plain;

    const auto background = art (120, 40);

    struct Case
    {
        const char* name;
        juce::LookAndFeel* laf;
        float scale;
    };
    for (const auto& c : { Case { "burger", &burger, burger.scale }, Case { "save", &save, save.scale }, Case { "nav", &nav, nav.scale } })
    {
        SCOPED_TRACE (c.name);
        // The scale is 1 until something sets it.
        EXPECT_EQ (c.scale, 1.0f);

        // The parent is made visible too, because the click lookup at the end skips invisible
        // components.
        juce::Component parent;
        parent.setSize (200, 100);
        parent.setVisible (true);
        juce::TextButton button ("Save");
        button.setButtonText ("Save");
        // The size equals the background image's, so the painted button covers all of the art.
        button.setBounds (40, 30, 120, 40);
        parent.addAndMakeVisible (button);

        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            button.setLookAndFeel (&plain);
            button.setState (state);
            // The same button under the stock look draws over the art: the check below can fail.
            ASSERT_GT (countDifferences (paintComponentOver (button, background), background), 100);

            button.setLookAndFeel (c.laf);
            EXPECT_EQ (countDifferences (paintComponentOver (button, background), background), 0) << "state " << (int) state;
        }

        // Invisible, yet the button is what a click over its art reaches.
        EXPECT_EQ (parent.getComponentAt (100, 50), &button);
        // Detaches the button from the look-and-feel before it goes out of scope, so no component
        // is left referring to it.
        button.setLookAndFeel (nullptr);
    }
}

//==============================================================================
struct KnobProbe
{
    // Position in image pixels, not relative to the knob's centre.
    int x, y;
    juce::Colour expected;
};

struct KnobCase
{
    const char* name;
    int size;
    // Position along the sweep from 0 to 1, not a value in the slider's own range.
    float sliderPos;
    std::vector<KnobProbe> probes;
};

class SynthKnob : public ::testing::TestWithParam<KnobCase>
{
};

// The slider's stock rotary range: 7 o'clock clockwise to 5 o'clock.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.2f;
// JUCE measures these angles clockwise from 12 o'clock. The sweep is 1.6 pi, or 288 degrees, so
// position 0.5 gives 1.2 pi + 0.8 pi = 2 pi, which is straight up. 9 o'clock is at 1.5 pi and 3
// o'clock at 2.5 pi, so at 0.5 the first is already white and the second still grey.
constexpr float endAngle = juce::MathConstants<float>::pi * 2.8f;

TEST_P (SynthKnob, WhiteValueArcAndPointerOverAGreyTrackAndNothingElse)
{
    const auto& c = GetParam();
    SynthVocalKnobLAF laf;
    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);

    auto img = filled (c.size, c.size, knobBackground);
    {
        juce::Graphics g (img);
        // Half a pixel puts the knob's centre and arcs on pixel centres, so probes see full coverage.
        g.addTransform (juce::AffineTransform::translation (0.5f, 0.5f));
        // The position and both angles are passed explicitly, so the slider's own value plays no
        // part in the result.
        laf.drawRotarySlider (g, 0, 0, c.size, c.size, c.sliderPos, startAngle, endAngle, slider);
    }

    // Uses EXPECT, so one run reports every wrong pixel of a case and not just the first.
    for (const auto& p : c.probes)
        EXPECT_TRUE (near (img.getPixelAt (p.x, p.y), p.expected))
            << "pixel (" << p.x << ", " << p.y << ") is " << img.getPixelAt (p.x, p.y).toDisplayString (true)
            << ", expected " << p.expected.toDisplayString (true);
}

// Points on the pointer follow from the angle. At position 0 it points to 216 degrees; 49 pixels
// out that is x = 100 - 49 x 0.588 = 71 and y = 100 + 49 x 0.809 = 140. Position 1 is the mirror
// image, at (129, 140).
const auto kWhite = juce::Colours::white;
const auto kBg = knobBackground;

// 200 x 200: centre (100, 100) in pixels, r = 98, pointer 9.8 thick from 17.6 to 98 px out.
// Arc probes at 9 o'clock (2, 100), 12 o'clock (100, 2), 3 o'clock (198, 100); the gap at 6 o'clock (100, 198).
INSTANTIATE_TEST_SUITE_P (
    Cases, SynthKnob,
    ::testing::Values (
        KnobCase { "half", 200, 0.5f,
                   { { 2, 100, kWhite }, { 100, 2, kWhite }, { 198, 100, trackGrey }, { 100, 198, kBg },
                     { 100, 100, kBg }, { 100, 90, kBg },              // no fill, pointer starts at 0.18 r
                     { 100, 50, kWhite }, { 104, 50, kWhite }, { 96, 50, kWhite }, // pointer 9.8 thick
                     { 107, 50, kBg }, { 93, 50, kBg },
                     { 50, 50, kBg }, { 150, 150, kBg } } },
        KnobCase { "zero", 200, 0.0f,
                   { { 2, 100, trackGrey }, { 100, 2, trackGrey }, { 198, 100, trackGrey },
                     { 71, 140, kWhite }, // pointer towards 7 o'clock
                     { 100, 50, kBg }, { 100, 100, kBg } } },
        KnobCase { "full", 200, 1.0f,
                   { { 2, 100, kWhite }, { 100, 2, kWhite }, { 198, 100, kWhite }, { 100, 198, kBg },
                     { 129, 140, kWhite }, { 100, 50, kBg } } },
        // 40 x 40: r = 18, pointer 1.8 thick from 3.24 to 18 px out.
        KnobCase { "px40", 40, 0.5f,
                   { { 2, 20, kWhite }, { 38, 20, trackGrey }, { 20, 2, kWhite }, { 20, 10, kWhite },
                     { 22, 10, kBg }, { 18, 10, kBg }, { 20, 18, kBg }, { 20, 20, kBg } } },
        // 10 x 10: r = 3, pointer 1.2 thick.
        KnobCase { "px10", 10, 0.5f, { { 2, 5, kWhite }, { 8, 5, trackGrey }, { 5, 3, kWhite }, { 5, 5, kBg } } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The radius is half the size less 2 pixels: 98 for 200, 18 for 40 and 3 for 10. At 4 pixels
// nothing is left, and the drawing must leave the image alone instead of using a zero or negative
// radius.
TEST (SynthKnobLAF, TinyKnobDrawsNothing)
{
    SynthVocalKnobLAF laf;
    juce::Slider slider;
    auto img = filled (4, 4, knobBackground);
    {
        juce::Graphics g (img);
        laf.drawRotarySlider (g, 0, 0, 4, 4, 0.5f, startAngle, endAngle, slider);
    }
    EXPECT_EQ (countDifferences (img, filled (4, 4, knobBackground)), 0);
}

//==============================================================================
TEST (PresetDropdownLAF, FontHeightsScaleWithTheWindowAndKeepALegibleMinimum)
{
    PresetDropdownLookAndFeel laf;
    EXPECT_EQ (laf.scale, 1.0f);

    // Both heights are 12 times the scale, with a floor of 9 for the box and 11 for the menu. At
    // 0.8 the product is 9.6, which the box keeps but the menu raises to 11. A scale of zero or
    // NaN must also end at the floors, so no unusable height reaches a font.
    struct Case
    {
        float scale, box, menu;
    };
    // 1920 x 1080 gives 1.6667, 1152 x 648 gives 1, 480 x 270 gives 0.4167.
    for (const auto& c : { Case { 1.0f, 12.0f, 12.0f }, Case { 1.25f, 15.0f, 15.0f }, Case { 1920.0f / 1152.0f, 20.0f, 20.0f },
                           Case { 0.95f, 11.4f, 11.4f }, Case { 0.8f, 9.6f, 11.0f }, Case { 0.5f, 9.0f, 11.0f },
                           Case { 270.0f / 648.0f, 9.0f, 11.0f }, Case { 0.0f, 9.0f, 11.0f }, Case { std::nanf (""), 9.0f, 11.0f } })
    {
        laf.scale = c.scale;
        EXPECT_FLOAT_EQ (laf.getBoxFontHeight(), c.box) << "scale " << c.scale;
        EXPECT_FLOAT_EQ (laf.getMenuFontHeight(), c.menu) << "scale " << c.scale;
    }
}

TEST (PresetDropdownLAF, BoxShowsOnlyBlackTextPlacedInTheField)
{
    PresetDropdownLookAndFeel laf;
    juce::ComboBox box;
    box.setLookAndFeel (&laf);
    box.addItem ("Load Custom Preset...", 1);
    box.addSeparator();
    box.addItem ("Robot Choir", 2);
    box.setBounds (0, 0, 300, 44);
    box.setText ("Robot Choir", juce::dontSendNotification);

    // The combo box keeps its text in a child label, which is how the test gets at the layout. The
    // cast is asserted because everything below uses the pointer.
    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    // The insets are 5 pixels left and right, so the width is 300 - 10 = 290. The top is 6.16
    // rounded to 6, and the label takes the remaining 38 pixels of height.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (5, 6, 290, 38)); // top = round (0.14 x 44)
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 12.0f);
    EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colours::black);
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centredLeft);

    const auto field = filled (300, 44, lightField);
    const auto img = paintComponentOver (box, field);

    int ink = 0;
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 300; ++x)
        {
            const auto p = img.getPixelAt (x, y);
            // Outside the label's area the field colour must be exactly intact, so a stock
            // outline, background or arrow would fail here. Inside it, a pixel may only be the
            // field or black blended into it.
            if (x < 5 || x >= 295 || y < 6)
                EXPECT_EQ (p, lightField) << "drawn outside the text at (" << x << ", " << y << ")";
            else
                EXPECT_TRUE (isBlackOver (p, lightField)) << "not black text at (" << x << ", " << y << "): " << p.toDisplayString (true);
            if (p.getBrightness() < 0.25f)
                ++ink;
        }
    // Needed because an empty box would pass every pixel check above.
    EXPECT_GT (ink, 30);

    // A smaller window: the text is placed again at the new scale, never under the minimum.
    laf.scale = 0.5f;
    box.setBounds (0, 0, 150, 22);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (5, 3, 140, 19));
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), PresetDropdownLookAndFeel::minimumBoxFontHeight);

    laf.scale = 2.0f;
    // The box's size has not changed, so changing the scale alone triggers no layout; calling
    // resized applies it, giving 12 x 2 = 24.
    box.resized();
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 24.0f);

    // A box narrower than the insets leaves the label empty rather than negative.
    box.setBounds (0, 0, 6, 22);
    // 6 - 10 would be -4, and the width is held at 0.
    EXPECT_EQ (label->getWidth(), 0);

    box.setLookAndFeel (nullptr);
}

TEST (PresetDropdownLAF, MenuBackgroundIsWhiteWithABlackOutline)
{
    PresetDropdownLookAndFeel laf;
    // Magenta appears nowhere in the menu, so a pixel the background drawing misses would show up.
    auto img = filled (120, 80, juce::Colours::magenta);
    {
        juce::Graphics g (img);
        laf.drawPopupMenuBackground (g, 120, 80);
    }
    // Corners and edge middles of the outermost ring are black. The points checked next include
    // ones a single pixel further in and must be white, so the outline is one pixel thick.
    for (auto [x, y] : { std::pair { 0, 0 }, { 119, 0 }, { 0, 79 }, { 119, 79 }, { 60, 0 }, { 0, 40 }, { 119, 40 }, { 60, 79 } })
        EXPECT_EQ (img.getPixelAt (x, y), juce::Colours::black) << x << ", " << y;
    for (auto [x, y] : { std::pair { 1, 1 }, { 118, 78 }, { 60, 40 }, { 1, 40 } })
        EXPECT_EQ (img.getPixelAt (x, y), juce::Colours::white) << x << ", " << y;
}

TEST (PresetDropdownLAF, SeparatorIsAOnePixelGreyLineInsetTwoPixels)
{
    PresetDropdownLookAndFeel laf;
    struct Case
    {
        // firstX is used only when pixels is above zero; for the narrow widths nothing may be
        // drawn.
        int width, firstX, pixels;
    };
    // Area at x 10: the line runs from x 12 to x 10 + width - 2 (exclusive), only when that is to the right.
    for (const auto& c : { Case { 4, 0, 0 }, Case { 3, 0, 0 }, Case { 5, 12, 1 }, Case { 40, 12, 36 } })
    {
        SCOPED_TRACE (c.width);
        const auto white = filled (80, 40, juce::Colours::white);
        auto img = white.createCopy();
        {
            juce::Graphics g (img);
            // Every flag is set and text and shortcut are given, so the test also shows that a
            // separator ignores all of them. At width 5 the line covers x 12 alone, and at width
            // 40 it covers 12 to 47, which is 36 pixels.
            laf.drawPopupMenuItem (g, { 10, 20, c.width, 9 }, true, true, true, true, true, "ignored", "Ctrl+S", nullptr, nullptr);
        }
        // The total equals the length of the line, and the loop below finds each of those pixels
        // in its place, so nothing can have been drawn elsewhere.
        EXPECT_EQ (countDifferences (img, white), c.pixels);
        for (int i = 0; i < c.pixels; ++i)
            EXPECT_EQ (img.getPixelAt (c.firstX + i, 24), juce::Colour (0xff808080)); // y = 20 + 9 / 2
    }
}

TEST (PresetDropdownLAF, MenuItemsAreBlackTextOverAnOptionalLightBlueHighlight)
{
    PresetDropdownLookAndFeel laf;
    const auto white = filled (200, 25, juce::Colours::white);
    // The expected highlight is worked out by blending light blue at alpha 76 of 255, about 30
    // percent, over white: red falls from 255 to about 231. The renderer may round differently, so
    // plain areas are compared with a tolerance.
    const auto highlight = juce::Colours::white.overlaidWith (juce::Colour (0xffadd8e6).withAlpha ((juce::uint8) 0x4c));

    for (const bool highlighted : { false, true })
    {
        SCOPED_TRACE (highlighted ? "highlighted" : "plain");
        auto img = white.createCopy();
        {
            juce::Graphics g (img);
            // Inactive, ticked, with a submenu, shortcut and a red text colour: none of it shows.
            const juce::Colour red (0xffff0000);
            // If the red were used, the text pixels would keep their red channel while green and
            // blue dropped, and isBlackOver would reject them.
            laf.drawPopupMenuItem (g, { 0, 0, 200, 25 }, false, false, highlighted, true, true, "Load Preset", "Ctrl+L", nullptr, &red);
        }
        const auto field = highlighted ? highlight : juce::Colours::white;
        int ink = 0;
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 200; ++x)
            {
                const auto p = img.getPixelAt (x, y);
                if (x < 5 || x >= 120) // the margin, and the right part where a tick, arrow or shortcut would go
                    EXPECT_TRUE (near (p, field)) << x << ", " << y << ": " << p.toDisplayString (true);
                else
                    EXPECT_TRUE (isBlackOver (p, field)) << x << ", " << y << ": " << p.toDisplayString (true);
                if (p.getBrightness() < 0.25f)
                    ++ink;
            }
        // Makes sure some text was drawn, since a bare background would satisfy the loops.
        EXPECT_GT (ink, 20);
    }
}

TEST (PresetDropdownLAF, MenuTextGrowsWithTheScaleAndStopsAtTheMinimum)
{
    PresetDropdownLookAndFeel laf;
    const auto draw = [&] (float scale)
    {
        // The scale stays set after the call, so each call sets its own and the order of the draws
        // does not matter.
        laf.scale = scale;
        auto img = filled (240, 60, juce::Colours::white);
        juce::Graphics g (img);
        laf.drawPopupMenuItem (g, { 0, 0, 240, 60 }, false, true, false, false, false, "HHH", {}, nullptr, nullptr);
        return inkHeight (img);
    };
    // Draws the same letters directly at a given font height, with the same 5 pixel insets (240 -
    // 10 = 230 wide). Comparing ink heights this way avoids hard-coding the metrics of whichever
    // font is installed.
    const auto reference = [] (float height)
    {
        auto img = filled (240, 60, juce::Colours::white);
        juce::Graphics g (img);
        g.setColour (juce::Colours::black);
        g.setFont (juce::Font (height));
        g.drawText ("HHH", 5, 0, 230, 60, juce::Justification::centredLeft, true);
        return inkHeight (img);
    };

    const int atOne = draw (1.0f);
    const int atTwo = draw (2.0f);
    ASSERT_GT (atOne, 5);
    EXPECT_EQ (atOne, reference (12.0f));
    // Glyph edges land on whole pixel rows, so doubling the font can miss twice the ink height by
    // one row.
    EXPECT_NEAR (atTwo, 2 * atOne, 1);
    // Half scale asks for 6 pixels and gets the menu's floor of 11.
    EXPECT_EQ (draw (0.5f), reference (PresetDropdownLookAndFeel::minimumMenuFontHeight));
    EXPECT_EQ (draw (270.0f / 648.0f), draw (0.5f)); // the smallest window
    EXPECT_LT (draw (0.5f), atOne);
    EXPECT_GE (draw (0.5f), reference (9.0f) + 1); // capitals clearly taller than at 9 px
    EXPECT_GT (draw (0.5f), reference (12.0f * 0.5f) + 2); // the unfloored scaling would give 6 px text
}

TEST (PresetDropdownLAF, LongItemTextIsCutWithAnEllipsisInsideTheInsets)
{
    PresetDropdownLookAndFeel laf;
    auto img = filled (80, 25, juce::Colours::white);
    {
        juce::Graphics g (img);
        laf.drawPopupMenuItem (g, { 0, 0, 80, 25 }, false, true, false, false, false,
                               "A very long factory preset name indeed", {}, nullptr, nullptr);
    }
    // The name is far wider than the 70 pixels between the insets, so text that was not shortened
    // would run into the right margin. Columns 0 to 4 and 75 to 79 must stay pure white on every
    // row.
    for (int y = 0; y < 25; ++y)
        for (int x : { 0, 1, 2, 3, 4, 75, 76, 77, 78, 79 })
            EXPECT_EQ (img.getPixelAt (x, y), juce::Colours::white) << x << ", " << y;
}
