#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** zorvel-render's host: loads the processor, applies state, preset and parameter
    settings, plays the voice and the MIDI file through it block by block at the
    asked rate, block size and bus layout, and writes the output as a float WAV. */
class OfflineRenderer
{
public:
    explicit OfflineRenderer (RenderOptions options);

    /** Runs the render; returns an empty string on success, else the one-line error. */
    juce::String run();

    /** The latency the plug-in reported after preparation [samples]. */
    int getReportedLatency() const { return latency; }

    /** Rendered audio seconds per second of processing. */
    double getRealTimeFactor() const { return realTimeFactor; }

    /** Largest absolute sample of the rendered output over all channels (1.0 = full scale). */
    float getOutputPeak() const { return outputPeak; }

private:
    juce::String loadVoice();
    juce::String loadMidi();
    juce::String configure (juce::AudioProcessor& processor);
    juce::String applyParameter (juce::AudioProcessor& processor, const juce::String& id, const juce::String& text);
    static juce::String resolveParameter (juce::AudioProcessor& processor, const juce::String& id, const juce::String& text,
                                          juce::RangedAudioParameter*& param, float& normalisedValue);
    static juce::String writeFileAtomically (const juce::File& target, const std::function<bool (std::unique_ptr<juce::FileOutputStream>&)>& write);

    RenderOptions options;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> voice;
    juce::MidiMessageSequence midi;

    /** An --automate change, checked before the render starts. */
    struct ScheduledChange
    {
        juce::RangedAudioParameter* param = nullptr;
        float normalisedValue = 0.0f;
        double seconds = 0.0;
    };
    std::vector<ScheduledChange> scheduled; ///< sorted by time, given order kept for equal times
    int latency = 0;
    double realTimeFactor = 0.0;
    float outputPeak = 0.0f;
};
