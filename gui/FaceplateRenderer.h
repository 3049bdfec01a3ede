#pragma once

#include "FaceplateLayout.h"

#include <juce_graphics/juce_graphics.h>

/** The faceplate's decoded images and, in a window's copy, the window rectangles,
    animation frames and LED opacity. The processor keeps one as its image cache and
    loads it once; each window copies the image handles (sharing the pixels) and
    fills the rest from its layout and timer. Message thread only, except that the
    processor's cache is loaded on the thread that constructs the processor. */
class FaceplateRenderer
{
public:
    /** All images null, rectangles empty, frames 0, LED opacity 0. */
    FaceplateRenderer() = default;

    /** Releases the image handles; the pixels go with the last handle. */
    ~FaceplateRenderer() = default;

    /** (Re)reads every image from the bundle's resources folder and rebuilds the composite. */
    void load();

    /** (Re)reads every image from the given resources folder; a missing or undecodable
        file leaves only its image null. The composite is rebuilt only when the base
        image loaded, and left as it was otherwise. */
    void loadFrom (const juce::File& resourcesFolder);

    /** Copies the 94 image handles (base, shadows, composite, knob strips, mouth strips,
        LEDs) of another renderer, sharing its pixels; rectangles, frames and opacity stay. */
    void copyImagesFrom (const FaceplateRenderer& other);

    /** Draws frame `frame` (0-127) of a four-strip animation into dest: frame n is
        column n % 32 of strip n / 32, each strip holding 32 equal frames side by side.
        A null strip, or one without width, draws nothing. */
    static void drawQ (juce::Graphics& g, const juce::Image* strips, int frame, const juce::Rectangle<float>& dest);

    /** "Zorvel_Base.png". */
    juce::Image baseImage;
    /** "Zorvel_Shadows.png". */
    juce::Image shadowImage;
    /** The base with the shadows drawn over it, at the base image's size; null while the base is missing. */
    juce::Image compositeImage;
    /** Four strips (q1-q4) of each effect knob, control order 0-19. */
    juce::Image knobStrips[FaceplateLayout::numEffectKnobs][FaceplateLayout::numStrips];
    /** The mouth's four strips. */
    juce::Image mouthStrips[FaceplateLayout::numStrips];
    /** LED overlays, in FaceplateLayout::ledSrc order. */
    juce::Image ledImages[FaceplateLayout::numLeds];

    /** Where the composite is drawn, in window coordinates. */
    juce::Rectangle<float> baseRect;
    /** Effect knob rectangles in window coordinates. */
    juce::Rectangle<float> knobRects[FaceplateLayout::numEffectKnobs];
    /** Mouth rectangle in window coordinates. */
    juce::Rectangle<float> mouthRect;
    /** LED rectangles in window coordinates. */
    juce::Rectangle<float> ledRects[FaceplateLayout::numLeds];
    /** Smallest rectangle holding every LED rectangle (repainted when the LED opacity changes). */
    juce::Rectangle<float> ledUnion;
    /** Current frame of each effect knob, 0-127. */
    int knobFrame[FaceplateLayout::numEffectKnobs] = {};
    /** Current mouth frame, 0-127. */
    int mouthFrame = 0;
    /** Opacity of all seven LED overlays, 0-1. */
    float ledAlpha = 0.0f;
};
