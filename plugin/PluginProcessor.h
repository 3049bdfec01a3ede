#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "MidiLearnManager.h"

#include <atomic>

/** The plug-in's audio processor: declares the buses, owns the parameter tree and
    every signal-processing unit, and answers the host's fixed questions. One
    exists per plug-in instance. */
class ZQZorvelAudioProcessor : public juce::AudioProcessor,
                               private juce::AudioProcessorValueTreeState::Listener
{
public:
    ZQZorvelAudioProcessor();
    ~ZQZorvelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The 31 parameters in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Copies every parameter value into the units; any thread. */
    void updateParameters();

    /** The parameter tree: 31 parameters, state type "PARAMETERS", no undo manager. */
    juce::AudioProcessorValueTreeState apvts;

    /** MIDI controller mappings and the learn dialogue's state. */
    MidiLearnManager midiLearnManager;

    /** Level meters in dB, -60..0, written by the audio thread. */
    std::atomic<float> inputLevelDb { -60.0f };
    std::atomic<float> outputLevelDb { -60.0f };
    std::atomic<float> talkboxLevelDb { -60.0f };

    /** Pitch and formant shift factors, 2^(semitones/12), written by updateParameters. */
    std::atomic<double> pitchRatio { 1.0 };
    std::atomic<double> formantRatio { 1.0 };

    /** True between a completed prepareToPlay and the next releaseResources. */
    std::atomic<bool> prepared { false };

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZQZorvelAudioProcessor)
};
