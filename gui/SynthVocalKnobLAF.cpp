/*
 * Draws a rotary knob as two concentric arcs and a pointer. One angle, interpolated from the
 * slider position, sets both the end of the value arc and the direction of the pointer, so the two
 * meet.
 */
#include "SynthVocalKnobLAF.h"

#include <cmath>

namespace
{
const juce::Colour trackColour { 0xff666666 };
constexpr float arcThickness = 1.5f;
} // namespace

SynthVocalKnobLAF::SynthVocalKnobLAF() = default;

SynthVocalKnobLAF::~SynthVocalKnobLAF() = default;

void SynthVocalKnobLAF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                          juce::Slider&)
{
    const float cx = (float) x + 0.5f * (float) width;
    const float cy = (float) y + 0.5f * (float) height;
    // The 2 px margin leaves room for the stroke: a 40 x 30 area gives r = 13.
    const float r = 0.5f * (float) juce::jmin (width, height) - 2.0f;

    // Knobs of 4 px or less have no room for an arc.
    if (! (r > 0.0f))
        return;

    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType stroke (arcThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (trackColour);
    g.strokePath (track, stroke);

    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (juce::Colours::white);
    g.strokePath (value, stroke);

    // Angles run clockwise from the top and y grows downwards, so x takes the sine and y the
    // negated cosine; angle 0 points straight up.
    const float s = std::sin (angle);
    const float c = std::cos (angle);
    g.drawLine (juce::Line<float> (cx + 0.18f * r * s, cy - 0.18f * r * c, cx + r * s, cy - r * c),
                juce::jmax (0.1f * r, 1.2f));
}
