#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Look-and-feel of the burger (menu) button. The faceplate image already
    draws the button, so it draws nothing and is only a hit area over that art
    (it still takes clicks). Message thread only. */
class BurgerMenuButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Sets scale to 1. */
    BurgerMenuButtonLookAndFeel();
    /** Nothing to release. */
    ~BurgerMenuButtonLookAndFeel() override;

    /** Draws nothing: the faceplate shows through. */
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /** Draws nothing: the button's text is never shown. */
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Window scale, min (width / 1152, height / 648), written by the editor's resized; not read here. */
    float scale = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BurgerMenuButtonLookAndFeel)
};
