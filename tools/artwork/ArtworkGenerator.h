#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws the faceplate artwork of the talkbox unit: the base and shadow layers of
    the 1920 x 1080 design space, the 80 effect knob strips, the 4 mouth strips and
    the 7 lit LED overlays, and writes them as PNG files. Everything is drawn from
    fixed geometry (no clock, seeded noise only) with fonts read from fixed files, so
    two runs write identical bytes. */
class ArtworkGenerator
{
public:
    /** Loads the typefaces (DejaVu Sans, falling back to the named system face). */
    ArtworkGenerator();

    /** Writes every image file into the resources folder, creating its sub-folders.
        Returns false when a file could not be written. */
    bool writeAll (const juce::File& resourcesFolder);

    /** The opaque 1920 x 1080 faceplate (unlit LEDs, empty display, no knobs). */
    juce::Image drawBase();

    /** The 1920 x 1080 shadow layer drawn over the base: knob and bezel shadows, vignette. */
    juce::Image drawShadows();

    /** Strip q (0-3) of effect knob `knob` (0-19): 32 frames side by side, each frame
        the knob's rectangle times `pixelScale`, pointer for frames 32q .. 32q + 31. */
    juce::Image drawKnobStrip (int knob, int quarter);

    /** Strip q (0-3) of the mouth: frames 32q .. 32q + 31, from closed (frame 0) to wide (127). */
    juce::Image drawMouthStrip (int quarter);

    /** Lit overlay of LED k (0-6) at the size of its rectangle. */
    juce::Image drawLed (int led);

    /** Rotary angle of frame n (0-127), radians clockwise from twelve o'clock, the
        framework slider's default sweep (1.2 pi .. 2.8 pi). */
    static float frameAngle (int frame);

    /** Pixels per design pixel in the knob strips. */
    static constexpr int knobPixelScale = 1;

private:
    juce::Font font (float height, bool bold) const;
    juce::Path textPath (const juce::String& text, float height, bool bold, float kerning,
                         juce::Rectangle<float> area, juce::Justification justification) const;

    void drawDeckNeon (juce::Graphics& g, bool lit) const;
    void drawSoundWaves (juce::Graphics& g, bool lit) const;
    void drawNameplate (juce::Graphics& g, bool lit) const;
    void drawSectionHeader (juce::Graphics& g, int section, bool lit) const;
    void drawEffectSection (juce::Graphics& g, int section) const;
    void drawVoicePanel (juce::Graphics& g, bool synthSide) const;
    void drawPresetBar (juce::Graphics& g) const;
    void drawDisplay (juce::Graphics& g) const;
    void drawKnobFrame (juce::Graphics& g, juce::Rectangle<float> cell, int knob, int frame) const;
    void drawMouthFrame (juce::Graphics& g, juce::Rectangle<float> cell, int frame) const;

    juce::Typeface::Ptr regular, bold;
};
