#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The carrier synthesizer's only sound: it accepts every note on every channel. */
class SynthSound : public juce::SynthesiserSound
{
public:
    /** Always true. */
    bool appliesToNote (int midiNoteNumber) override;

    /** Always true. */
    bool appliesToChannel (int midiChannel) override;
};
