#pragma once

#include "plugin/PluginProcessor.h"

/** Drives a processor as a host would: bus layout, preparation, blocks of voice
    and MIDI, parameter values in plain units. */
struct ProcessorHarness
{
    explicit ProcessorHarness (int inputChannels = 2, int outputChannels = 2);

    /** Prepares for sampleRate and maximumBlock, as a host does. */
    void prepare (double sampleRate, int maximumBlock);

    /** Sets a parameter by its plain value, with the host notification. */
    void set (const juce::String& id, float plainValue);

    /** Renders voice (mono, any length) with the given MIDI (sample positions in the
        whole render) in blocks of blockSize; returns the output channels. */
    juce::AudioBuffer<float> render (const std::vector<float>& voice, const juce::MidiBuffer& midi, int blockSize);

    /** A sine of the given frequency and amplitude, numSamples long. */
    static std::vector<float> sine (double frequencyHz, float amplitude, int numSamples, double sampleRate);

    /** A voice-like vowel: a pulse train at f0 through formant resonators. */
    static std::vector<float> vowel (double f0, int numSamples, double sampleRate);

    /** Maps `controller` on channel 1 to parameterID as a user does: learning on, the
        controller moved, the learned controller given to the parameter. Learning
        stays on. */
    static void learnController (MidiLearnManager& learn, int controller, const juce::String& parameterID);

    ZQZorvelAudioProcessor processor;
    double sampleRate = 48000.0;
    int inputs, outputs;
};
