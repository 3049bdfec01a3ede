#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

/** The carrier synthesizer: the framework's polyphonic synthesiser with one `SynthSound`
    that takes every note and 8 `SynthVoice` (1 in legato mode). The framework
    dispatches MIDI, allocates and steals the voices and renders them between events.

    Threads: `renderNextBlock` (the framework's) runs on the audio thread and holds the
    synthesiser's lock for the whole block. The setters may run on any thread, two at
    once included; each writes every voice inside that lock, and `setVoiceCount` changes
    the voice list as one step inside it. */
class Synth : public juce::Synthesiser
{
public:
    /** Counts the instance (the first builds the shared tables), then adds 8 voices and one sound. */
    Synth();

    /** Counts the instance down; the last one frees the shared transforms. */
    ~Synth() override;

    /** Number of voices outside legato mode. */
    static constexpr int polyphonicVoiceCount = 8;

    /** Glide length [samples] for a glide time [ms] at sampleRate [Hz]: (float) sampleRate * (glideMs / 1000). */
    static float glideLengthInSamples (double sampleRate, float glideMs) noexcept;

    /** Gives every voice the named waveform ("Sine", "Triangle", "Square", "Sawtooth"; others give the sine). */
    void setWaveform (juce::StringRef name);

    /** Gives every voice the pitch-wheel range [semitones for a full throw]. */
    void setPitchBendRange (float semitones);

    /** Adds or removes voices at the end of the list until there are count (at least 0). New voices take
        voice 0's waveform and bend range; a removed voice that sounds is cut off. Removed voices are kept
        aside and come back first, so that a count reached before is reached again without allocating
        or freeing (a host's automation of "legato" does it on the audio thread). */
    void setVoiceCount (int count);

    /** Sets every voice's legato flag. */
    void setLegatoMode (bool shouldGlide);

    /** Sets every voice's glide length [samples]. */
    void setGlideSamples (float samples);

    /** The lowest frequency a voice sounds at now, bend and glide included [Hz]; 0 when none sounds. */
    double getLowestSoundingFrequency();

protected:
    /** The framework's stealing order (a voice already on the note, then the oldest released, the oldest
        without a key down, the oldest unprotected, then the top and lowest notes) found without building
        a list, so a steal on the audio thread allocates nothing. */
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel, int midiNoteNumber) const override;

private:
    template <typename Function>
    void forEachSynthVoice (Function&& function);

    // Voices taken off the end of the list, the first to come back at the back; and
    // room for the voices a removal keeps. Both hold polyphonicVoiceCount voices
    // without allocating.
    std::vector<std::unique_ptr<juce::SynthesiserVoice>> spareVoices;
    juce::Array<juce::SynthesiserVoice*> keptVoices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Synth)
};
