#pragma once

#include <juce_core/juce_core.h>

/** Waveform names of the carrier synthesizer and their oscillator indices.
    -1 reads the shared sine table; 0 triangle, 1 square and 2 sawtooth pick the
    spectrum a band-limited table is built from. */
class SynthWaveform
{
public:
    /** Index of the sine waveform, read straight from the shared sine table. */
    static constexpr int sine = -1;
    /** Index of the triangle spectrum. */
    static constexpr int triangle = 0;
    /** Index of the square spectrum. */
    static constexpr int square = 1;
    /** Index of the sawtooth spectrum. */
    static constexpr int sawtooth = 2;

    /** Name for a "waveShape" value 0..1: below 0.25 "Sine", below 0.5 "Triangle",
        below 0.75 "Square", otherwise "Sawtooth" (each bound belongs to the upper one).
        Returns a literal, so choosing a waveform never allocates. */
    static const char* nameForShape (float waveShape) noexcept;

    /** Index for a waveform name: "Sine" -1, "Triangle" 0, "Square" 1, "Sawtooth" 2; any other name -1. */
    static int indexForName (juce::StringRef name) noexcept;
};
