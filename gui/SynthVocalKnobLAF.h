#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Look-and-feel of the ten vector knobs of the synthesizer and voice section
    (controls 20 to 29): a thin grey track arc, a white value arc over it and a
    white pointer, nothing else. Message thread only. */
class SynthVocalKnobLAF : public juce::LookAndFeel_V4
{
public:
    /** No state beyond the base. */
    SynthVocalKnobLAF();
    /** Nothing to release. */
    ~SynthVocalKnobLAF() override;

    /** Track from rotaryStartAngle to rotaryEndAngle in 0xff666666, value arc up to the
        current angle in white (both 1.5 px), and a white pointer from 0.18 r to r,
        max (0.1 r, 1.2) px thick; r = min (width, height) / 2 - 2. Angles in radians,
        clockwise from twelve o'clock. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthVocalKnobLAF)
};
