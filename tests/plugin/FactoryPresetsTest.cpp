/*
 * Plays a recorded voice and one held note through each factory preset, loaded from the resources
 * folder into a fresh processor. The preset's file must name each knob parameter, and the output
 * must be finite, audible and peak below 8. A separate processor is there just to list the
 * presets, so nothing one preset sets can leak into the next render.
 */
#include "plugin/Parameters.h"
#include "plugin/PresetManager.h"
#include "support/ProcessorHarness.h"
#include "support/SignalAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
const juce::File resources { ZORVEL_SOURCE_DIR "/resources" };

std::vector<float> demoVoice (double& rate)
{
    juce::WavAudioFormat wav;
    // The stream's ownership passes on through release(); the final true has the format delete it
    // if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (juce::File (ZORVEL_SOURCE_DIR "/demo/voice.wav").createInputStream().release(), true));
    rate = reader->sampleRate;
    // At most three seconds, or the whole recording if it is shorter.
    juce::AudioBuffer<float> b (1, (int) juce::jmin ((juce::int64) (3 * rate), reader->lengthInSamples));
    reader->read (&b, 0, b.getNumSamples(), 0, true, false);
    return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
}
} // namespace

TEST (FactoryPresets, EveryPresetListsAllKnobsAndSoundsOnTheDemo)
{
    double rate = 0.0;
    const auto voice = demoVoice (rate);

    ZQZorvelAudioProcessor listing;
    PresetManager names (listing, resources);
    ASSERT_GE (names.getFactoryPresets().size(), 16u);

    for (int i = 0; i < (int) names.getFactoryPresets().size(); ++i)
    {
        const auto& preset = names.getFactoryPresets()[(size_t) i];
        SCOPED_TRACE (preset.name);

        auto xml = juce::parseXML (resources.getChildFile ("Presets").getChildFile (preset.fileName));
        ASSERT_NE (xml, nullptr);
        for (int k = 0; k < numKnobParameters; ++k)
            EXPECT_TRUE (xml->hasAttribute (knobParameterID (k))) << knobParameterID (k);

        ProcessorHarness h;
        PresetManager manager (h.processor, resources);
        manager.loadFactoryPreset (i);
        ASSERT_EQ (manager.currentIndex, i);
        // Prepared after loading, at the recording's own rate, so the voice needs no resampling.
        h.prepare (rate, 512);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        // The note ends 1000 samples before the voice does, so the render also covers its release.
        midi.addEvent (juce::MidiMessage::noteOff (1, 57), (int) voice.size() - 1000);
        const auto out = h.render (voice, midi, 512);

        bool finite = true;
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int s = 0; s < out.getNumSamples(); ++s)
                finite = finite && std::isfinite (out.getSample (c, s));
        EXPECT_TRUE (finite);
        // The level comes from channel 0 alone, the peak below from all channels.
        const double level = SignalAnalysis::rms (out.getReadPointer (0), out.getNumSamples());
        EXPECT_GT (level, 0.01) << "silent";
        EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 8.0f);
    }
}
