/*
 * Turns note and wheel events into a pitch for the oscillator and adds its output to the buffer. A
 * note start sets the target and, in legato mode, a ratio that rendering applies once per sample;
 * each pitch change reaches the oscillator through updateFrequency. The note number passed is the
 * target's, with glide and bend as cents, so a glide stays one note to the oscillator and its
 * table is crossfaded as the pitch moves.
 */
#include "SynthVoice.h"

#include "SynthSound.h"
#include "SynthWaveform.h"

#include <cmath>

namespace
{
// Glides longer than this are cut to it, so a wild value cannot overflow the step count.
constexpr float maxGlideSamples = 1.0e7f;
} // namespace

SynthVoice::SynthVoice()
{
    oscillator.setWaveIndex (SynthWaveform::sawtooth);
}

bool SynthVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SynthSound*> (sound) != nullptr;
}

void SynthVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition)
{
    noteNumber = midiNoteNumber;
    pitchWheelPosition = currentPitchWheelPosition;
    level = velocity;
    isPlaying = true;

    targetFreq = (float) (440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0));

    auto glideCents = 0.0;

    // More than one glide sample guarantees at least one step, so the division below is never by
    // zero.
    if (legatoMode && currentFreq > 0.0f && glideSamples > 1.0f)
    {
        glideStepsLeft = (int) glideSamples;
        // Equal ratios give equal musical steps: 220 to 440 Hz in 100 steps multiplies by
        // 2^(1/100), about 1.00696.
        glideRatio = std::pow (targetFreq / currentFreq, 1.0f / (float) glideStepsLeft);
        // Offset from the new note back to the old pitch: 220 Hz under a 440 Hz target gives -1200
        // cents.
        glideCents = 1200.0 * std::log2 ((double) currentFreq / (double) targetFreq);
    }
    else
    {
        currentFreq = targetFreq;
        glideRatio = 1.0f;
        glideStepsLeft = 0;
    }

    updateFrequency (glideCents);
}

void SynthVoice::stopNote (float, bool)
{
    isPlaying = false;
    level = 0.0f;
    glideStepsLeft = 0;

    // Zero makes the next startNote begin directly at its target.
    if (! legatoMode)
        currentFreq = 0.0f;

    clearCurrentNote();
}

void SynthVoice::pitchWheelMoved (int newPitchWheelValue)
{
    pitchWheelPosition = newPitchWheelValue;
    // The remaining glide offset goes in again, or a wheel move would jump to the target pitch.
    updateFrequency (glideStepsLeft >= 1 ? getGlideCents() : 0.0);
}

void SynthVoice::controllerMoved (int, int)
{
}

void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    if (numSamples <= 0 || ! isPlaying)
        return;

    // A waveform chosen while this note is held takes effect here, not at the next note; a pitch
    // that has come to rest after a glide or a bend gets the table a new note there would have.
    oscillator.refreshTable (numSamples);

    auto* const* channels = outputBuffer.getArrayOfWritePointers();
    const auto numChannels = outputBuffer.getNumChannels();

    for (int s = startSample; s < startSample + numSamples; ++s)
    {
        if (glideStepsLeft > 0)
        {
            currentFreq *= glideRatio;

            if (--glideStepsLeft == 0)
            {
                // Assigning the target removes the rounding gathered by repeated multiplication.
                currentFreq = targetFreq;
                updateFrequency (0.0);
            }
            else
            {
                updateFrequency (getGlideCents());
            }
        }

        const auto value = oscillator.getNextSample() * level;

        for (int c = 0; c < numChannels; ++c)
            channels[c][s] += value;
    }
}

void SynthVoice::setWaveform (juce::StringRef name) noexcept
{
    oscillator.setWaveIndex (SynthWaveform::indexForName (name));
}

void SynthVoice::setPitchBendRange (float semitones) noexcept
{
    // Heard from the next updateFrequency: a note start, wheel move or glide step.
    if (std::isfinite (semitones))
        pitchBendRange = semitones;
}

void SynthVoice::setGlideSamples (float samples) noexcept
{
    if (std::isfinite (samples))
        glideSamples = juce::jlimit (0.0f, maxGlideSamples, samples);
}

double SynthVoice::getBendCents() const noexcept
{
    // With a range of 2, wheel 0 gives -200 cents and 16383 about +199.98.
    return (double) (pitchWheelPosition - 8192) / 8192.0 * (double) pitchBendRange * 100.0;
}

double SynthVoice::getSoundingFrequency() const noexcept
{
    if (! isPlaying || currentFreq <= 0.0f)
        return 0.0;
    return (double) currentFreq * std::exp2 (getBendCents() / 1200.0);
}

double SynthVoice::getGlideCents() const noexcept
{
    if (targetFreq <= 0.0f || currentFreq <= 0.0f)
        return 0.0;

    return 1200.0 * std::log2 ((double) currentFreq / (double) targetFreq);
}

void SynthVoice::updateFrequency (double glideCents) noexcept
{
    oscillator.setFrequency (getSampleRate(), noteNumber, getBendCents() + glideCents);
}
