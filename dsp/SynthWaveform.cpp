/*
 * Picks a waveform name from a control value, and an oscillator index from a name.
 */
#include "SynthWaveform.h"

const char* SynthWaveform::nameForShape (float waveShape) noexcept
{
    if (waveShape < 0.25f)
        return "Sine";

    if (waveShape < 0.5f)
        return "Triangle";

    if (waveShape < 0.75f)
        return "Square";

    return "Sawtooth";
}

int SynthWaveform::indexForName (juce::StringRef name) noexcept
{
    if (name == juce::StringRef ("Triangle"))
        return triangle;

    if (name == juce::StringRef ("Square"))
        return square;

    if (name == juce::StringRef ("Sawtooth"))
        return sawtooth;

    // "Sine" has no test of its own and arrives here with unknown names.
    return sine;
}
