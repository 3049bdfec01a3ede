#pragma once

#include "FaceplateLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>

/** The faceplate's decoded images and, in a window's copy, the window rectangles,
    animation frames, LED opacity and the images scaled to the window. One decoded set
    is shared by every processor of the process (shared()); each processor keeps
    handles to it as its image cache, and each window copies those handles (sharing
    the pixels) and fills the rest from its layout and timer. Message thread only,
    except shared(), which any thread may call. */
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

    /** The decoded set of the process, from the bundle's resources folder. */
    static std::shared_ptr<const FaceplateRenderer> shared();

    /** The decoded set of the process: the set still held by someone if it came from
        this folder and has its composite, else a set decoded now (and kept for the next
        caller while anyone holds it). Only the images drawn are kept: the base and
        shadow layers are let go once the composite holds them. The pixels go with the
        last holder of the set and of handles to its images. Any thread; callers wait
        while another decodes. */
    static std::shared_ptr<const FaceplateRenderer> shared (const juce::File& resourcesFolder);

    /** Copies the 94 image handles (base, shadows, composite, knob strips, mouth strips,
        LEDs) of another renderer, sharing its pixels; rectangles, frames and opacity stay. */
    void copyImagesFrom (const FaceplateRenderer& other);

    /** The whole-pixel rectangle an image is drawn into for a window rectangle: each
        coordinate truncated toward zero. The window images are made at this size, and
        paint draws them there. */
    static juce::Rectangle<int> truncated (const juce::Rectangle<float>& r);

    /** Scales the composite and the LED images to their window rectangles (baseRect,
        ledRects, truncated toward zero) at pixelScale physical pixels per window pixel,
        so that paint draws them 1:1, and finds where each LED has a visible pixel
        (in tiles of 48 design pixels).
        Called when the rectangles change and when paint meets another pixel scale. */
    void makeWindowImages (float pixelScale);

    /** The square tiles of an image (tileSize pixels, from its top left corner) that
        hold a pixel that is not fully transparent, merged into as few rectangles as
        the framework's consolidation gives. */
    static juce::RectangleList<int> visibleArea (const juce::Image& image, int tileSize);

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

    /** The faceplate's area of the window: the composite scaled over black, opaque (RGB),
        drawn 1:1 at the truncated baseRect. */
    juce::Image windowComposite;
    /** Each LED at the size of its truncated window rectangle, drawn 1:1 there. */
    juce::Image windowLeds[FaceplateLayout::numLeds];
    /** Where each LED has a visible pixel, in window coordinates. */
    juce::RectangleList<int> ledVisibleAreas[FaceplateLayout::numLeds];
    /** All LEDs' visible areas: what an opacity change alters, and so repaints. */
    juce::RectangleList<int> ledVisibleArea;
    /** Physical pixels per window pixel of the window images (0 before the first makeWindowImages). */
    float windowPixelScale = 0.0f;
};
