#pragma once

#include <juce_graphics/juce_graphics.h>

/** Fixed tables of the faceplate: knob strip base names and every rectangle of the
    faceplate, in design pixels of the 1920 x 1080 design space, as (x, y, w, h). */
namespace FaceplateLayout
{
    /** Width of the design space in pixels. */
    constexpr int designWidth = 1920;
    /** Height of the design space in pixels. */
    constexpr int designHeight = 1080;

    /** Number of effect knobs drawn from image strips (controls 0-19). */
    constexpr int numEffectKnobs = 20;
    /** Number of vector-drawn synthesizer and voice knobs (controls 20-29). */
    constexpr int numSynthKnobs = 10;
    /** Number of LED overlay images. */
    constexpr int numLeds = 7;
    /** Frames of one knob or mouth animation (0 = minimum, 127 = maximum). */
    constexpr int numFrames = 128;
    /** Strips (quarters q1 to q4) per animation. */
    constexpr int numStrips = 4;
    /** Frames side by side in one strip. */
    constexpr int framesPerStrip = 32;

    /** Base names of the knob strip files, control order 0-19 ("_q1.png" .. "_q4.png" appended). */
    extern const char* const knobNames[numEffectKnobs];
    /** Effect knob rectangles, control order 0-19. */
    extern const juce::Rectangle<float> knobSrc[numEffectKnobs];

    /** Mouth display rectangle (mouth strips "Mouth_q1" .. "Mouth_q4"). */
    extern const juce::Rectangle<float> mouthSrc;
    /** Base names of the LED overlay files in "LED_Lit", in ledSrc order. */
    extern const char* const ledNames[numLeds];
    /** LED overlay rectangles: LED_1, LED_2, LED_3, LED_EQ, LED_COLOR, LED_COMP, LED_SPACE. */
    extern const juce::Rectangle<float> ledSrc[numLeds];

    /** Preset bar: menu button. */
    extern const juce::Rectangle<float> burgerSrc;
    /** Preset bar: save button. */
    extern const juce::Rectangle<float> saveSrc;
    /** Preset bar: preset list. */
    extern const juce::Rectangle<float> dropdownSrc;
    /** Preset bar: previous preset button. */
    extern const juce::Rectangle<float> prevSrc;
    /** Preset bar: next preset button. */
    extern const juce::Rectangle<float> nextSrc;

    /** Vector knob rectangles, controls 20-29 (entry j is control 20 + j). */
    extern const juce::Rectangle<float> synthKnobSrc[numSynthKnobs];
}
