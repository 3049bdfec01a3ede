#pragma once

#include "SynthOscillator.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** One voice of the carrier synthesizer: a band-limited wavetable oscillator that
    sounds at its note-on velocity from note-on to note-off and stops at once (no
    envelope). Pitch-wheel bend over a settable range and, in legato mode, an
    exponential glide from the frequency the previous note reached.

    Threads: the framework calls the note, wheel and render operations on the audio
    thread under the synthesiser's lock; the setters are called by `Synth` under that
    same lock. */
class SynthVoice : public juce::SynthesiserVoice
{
public:
    /** A silent voice with waveform "Sawtooth", bend range 2 semitones, legato off, no glide. */
    SynthVoice();

    /** True for a `SynthSound`. */
    bool canPlaySound (juce::SynthesiserSound* sound) override;

    /** Starts a note at the velocity 0..1 as its level, bent by the wheel 0..16383 (8192 = centre),
        gliding from the last frequency in legato mode. The phase runs on from the previous note. */
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int currentPitchWheelPosition) override;

    /** Stops at once whatever the tail-off flag; in legato mode the reached frequency is kept for the next glide. */
    void stopNote (float velocity, bool allowTailOff) override;

    /** Re-bends the current note; wheel 0..16383, 8192 = centre. */
    void pitchWheelMoved (int newPitchWheelValue) override;

    /** Controllers change nothing. */
    void controllerMoved (int controllerNumber, int newControllerValue) override;

    /** Adds the voice into every channel of samples startSample .. startSample + numSamples - 1. */
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Chooses the waveform by name ("Sine", "Triangle", "Square", "Sawtooth"; others give the sine).
        A held note takes it at its next rendered block. */
    void setWaveform (juce::StringRef name) noexcept;

    /** Chooses the waveform by index: -1 sine, 0 triangle, 1 square, 2 sawtooth. */
    void setWaveIndex (int waveIndex) noexcept { oscillator.setWaveIndex (waveIndex); }

    /** Semitones for a full wheel throw; non-finite values are ignored. */
    void setPitchBendRange (float semitones) noexcept;

    /** Legato mode: keep the reached frequency across notes and glide to each new one. */
    void setLegatoMode (bool shouldGlide) noexcept { legatoMode = shouldGlide; }

    /** Glide length [samples]; values of 1 or less (or non-finite) mean no glide. */
    void setGlideSamples (float samples) noexcept;

    /** The voice's oscillator. */
    const SynthOscillator& getOscillator() const noexcept { return oscillator; }

    /** Selected waveform index (-1 sine, 0 triangle, 1 square, 2 sawtooth). */
    int getWaveIndex() const noexcept { return oscillator.getWaveIndex(); }

    /** Semitones for a full wheel throw. */
    float getPitchBendRange() const noexcept { return pitchBendRange; }

    /** True in legato mode. */
    bool isLegatoMode() const noexcept { return legatoMode; }

    /** Glide length [samples]. */
    float getGlideSamples() const noexcept { return glideSamples; }

    /** Output gain (note-on velocity), 0 once stopped. */
    float getLevel() const noexcept { return level; }

    /** Frequency a glide has reached [Hz]; 0 before the first note (and after a stop outside legato). */
    float getCurrentFrequency() const noexcept { return currentFreq; }

    /** Frequency of the current note [Hz]. */
    float getTargetFrequency() const noexcept { return targetFreq; }

    /** The frequency the voice sounds at, bend included [Hz]; 0 while it plays no note. */
    double getSoundingFrequency() const noexcept;

    /** Samples left in the running glide. */
    int getGlideStepsLeft() const noexcept { return glideStepsLeft; }

private:
    double getBendCents() const noexcept;
    double getGlideCents() const noexcept;
    void updateFrequency (double glideCents) noexcept;

    SynthOscillator oscillator;
    int noteNumber = 0;
    int pitchWheelPosition = 0;
    float level = 0.0f;
    bool isPlaying = false;
    float pitchBendRange = 2.0f;
    bool legatoMode = false;
    float glideSamples = 0.0f;
    float currentFreq = 0.0f;
    float targetFreq = 0.0f;
    float glideRatio = 1.0f;
    int glideStepsLeft = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthVoice)
};
