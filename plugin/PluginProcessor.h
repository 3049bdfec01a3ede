#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "DiagnosticLogWriter.h"
#include "MessageThreadPause.h"
#include "MidiLearnManager.h"
#include "PitchShifterStage.h"
#include "RubberBandLiveShifter.h"
#include "dsp/ColorSaturation.h"
#include "dsp/LpcTalkBox.h"
#include "dsp/SibilanceDetector.h"
#include "dsp/SpaceReverb.h"
#include "dsp/Synth.h"
#include "dsp/VocalCompressor.h"
#include "dsp/VocalEQ.h"
#include "dsp/VowelChangerFormantFilter.h"
#include "gui/FaceplateRenderer.h"

#include <atomic>
#include <memory>
#include <optional>

/** Appends a time-stamped line to "Zorvel_BusDiag.txt" in the user's folders
    (CR LF, zorvelDiagLogFiles) and to standard error (LF), after the block lines
    queued before it. Always on; failures are silent. Not for the audio thread,
    whose lines go through a DiagnosticLogWriter::Queue. */
void zorvelDiagLog (const juce::String& message);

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

    /** Copies every parameter value into the units; any thread. While prepareToPlay
        prepares the units the copy is left to it. */
    void updateParameters();

private:
    /** Holds the message thread between two of its messages from the start of the
        destructor until every member is gone, when a host destroys the processor on
        a thread of its own: the parameter tree's own timer writes parameter values
        into its state on the message thread, and a callback running while the tree
        is destroyed would touch its freed parameter adapters. Declared before every
        other member, so it goes last; a message thread that reaches the hold late
        waits there until then too. */
    std::optional<MessageThreadPause> destructionPause;

public:
    /** The parameter tree: 31 parameters, state type "PARAMETERS", no undo manager. */
    juce::AudioProcessorValueTreeState apvts;

    /** The faceplate images for a window: the cache below, decoded again first while its
        composite is missing (a file was absent when this instance was made). The
        constructing thread, then the message thread. */
    const FaceplateRenderer& getFaceplateImages();

    /** The decoded faceplate images shared by every instance of the process; the last
        instance to go frees them. */
    std::shared_ptr<const FaceplateRenderer> sharedFaceplate;

    /** Handles to the images of sharedFaceplate (sharing its pixels), which every editor copies. */
    FaceplateRenderer faceplateCache;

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

    /** The talkbox. */
    LpcTalkBox talkbox;
    /** The vowel formant filter. */
    VowelChangerFormantFilter<float> vowelFilter;
    /** Blends the singer's sibilants into the talkbox signal. */
    SibilanceDetector sibilanceDetector;
    /** The carrier synthesizer. */
    Synth synth;
    /** Insert EQ. */
    VocalEQ vocalEQ;
    /** Insert colour saturation. */
    ColorSaturation colorSaturation;
    /** Insert compressor. */
    VocalCompressor vocalCompressor;
    /** Insert reverb with its room, hall and plate engines. */
    SpaceReverb spaceReverb;
    /** The gate on the voice; its threshold arrives through gateThresholdDb. */
    juce::dsp::NoiseGate<float> noiseGate;
    /** The pitch and formant shifter with its gathering buffer and output FIFO. */
    PitchShifterStage<zorvel::RubberBandLiveShifter> pitchShifterStage;

    /** Blocks logged since construction or the last prepareToPlay (stops at 40). */
    int diagBlockCount = 0;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void copyParametersToUnits();
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages);
    void processPitchShift (juce::AudioBuffer<float>& buffer);
    void logPreparation (double sampleRate, int maximumBlockSize);
    static float meterDb (float linear);

    juce::AudioBuffer<float> modulatorBuffer;
    juce::AudioBuffer<float> talkboxBuffer;
    juce::AudioBuffer<float> spaceWetBuffer;

    // Read in every block by the road itself (legato and glide in blocks with notes,
    // for how long a note change lasts at the shifter).
    std::atomic<float>* spaceMixRaw = nullptr;
    std::atomic<float>* legatoRaw = nullptr;
    std::atomic<float>* glideSpeedRaw = nullptr;
    std::atomic<float>* spaceGainRaw = nullptr;

    // The gate keeps its threshold in plain fields: updateParameters hands the dB
    // value over here and the audio thread applies it before the gate runs.
    std::atomic<float> gateThresholdDb { -60.0f };
    float appliedGateThresholdDb = std::numeric_limits<float>::quiet_NaN();

    // The block lines of the diagnostic log, on their way from the audio thread
    // to the log's writer, which formats and writes them.
    DiagnosticLogWriter::Queue diagQueue;

    // Host blocks longer than the prepared maximum are processed in pieces; the
    // piece's MIDI events go through this buffer, reserved in prepareToPlay.
    int preparedBlockSize = 0;
    juce::MidiBuffer pieceMidi;

    // Set while prepareToPlay prepares the units: updateParameters leaves them
    // alone meanwhile. It counts its calls in progress, on any thread, so that
    // prepareToPlay can wait for them before it starts.
    std::atomic<bool> preparing { false };
    std::atomic<int> updatesInFlight { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZQZorvelAudioProcessor)
};
