#include "Synth.h"

#include "SynthOscillatorBase.h"
#include "SynthSound.h"
#include "SynthVoice.h"

Synth::Synth()
{
    SynthOscillatorBase::addInstance();

    spareVoices.reserve (polyphonicVoiceCount);
    keptVoices.ensureStorageAllocated (polyphonicVoiceCount);

    for (int i = 0; i < polyphonicVoiceCount; ++i)
        addVoice (new SynthVoice());

    addSound (new SynthSound());
}

Synth::~Synth()
{
    SynthOscillatorBase::removeInstance();
}

float Synth::glideLengthInSamples (double sampleRate, float glideMs) noexcept
{
    return (float) sampleRate * (glideMs / 1000.0f);
}

template <typename Function>
void Synth::forEachSynthVoice (Function&& function)
{
    // The whole pass sits inside the lock, so a block renders either before or after it.
    const juce::ScopedLock sl (lock);

    for (int i = 0; i < getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<SynthVoice*> (getVoice (i)))
            function (*voice);
}

void Synth::setWaveform (juce::StringRef name)
{
    forEachSynthVoice ([name] (SynthVoice& voice) { voice.setWaveform (name); });
}

void Synth::setPitchBendRange (float semitones)
{
    forEachSynthVoice ([semitones] (SynthVoice& voice) { voice.setPitchBendRange (semitones); });
}

void Synth::setLegatoMode (bool shouldGlide)
{
    forEachSynthVoice ([shouldGlide] (SynthVoice& voice) { voice.setLegatoMode (shouldGlide); });
}

void Synth::setGlideSamples (float samples)
{
    forEachSynthVoice ([samples] (SynthVoice& voice) { voice.setGlideSamples (samples); });
}

double Synth::getLowestSoundingFrequency()
{
    double lowest = 0.0;
    forEachSynthVoice ([&lowest] (SynthVoice& voice)
    {
        const auto f = voice.getSoundingFrequency();
        if (f > 0.0 && (lowest == 0.0 || f < lowest))
            lowest = f;
    });
    return lowest;
}

void Synth::setVoiceCount (int count)
{
    count = juce::jmax (0, count);

    // One step under the (recursive) lock from the count check to the last change, so two
    // overlapping updates can neither add nor remove voices twice.
    const juce::ScopedLock sl (lock);

    if (getNumVoices() == count)
        return;

    auto waveIndex = -1;
    auto bendRange = 2.0f;

    if (auto* first = dynamic_cast<SynthVoice*> (getVoice (0)))
    {
        waveIndex = first->getWaveIndex();
        bendRange = first->getPitchBendRange();
    }

    // The framework's removeVoice deletes the voice and hands the list's storage back
    // once it is less than half full, which addVoice then allocates again: removed
    // voices wait aside instead, and the list keeps its storage. New voices are made
    // only beyond every voice there has been.
    while (getNumVoices() < count)
    {
        std::unique_ptr<juce::SynthesiserVoice> voice;
        if (spareVoices.empty())
        {
            voice = std::make_unique<SynthVoice>();
        }
        else
        {
            voice = std::move (spareVoices.back());
            spareVoices.pop_back();
        }

        if (auto* synthVoice = dynamic_cast<SynthVoice*> (voice.get()))
        {
            synthVoice->setWaveIndex (waveIndex);
            synthVoice->setPitchBendRange (bendRange);
        }
        addVoice (voice.release());
    }

    if (getNumVoices() > count)
    {
        keptVoices.clearQuick();
        for (int i = 0; i < count; ++i)
            keptVoices.add (voices.getUnchecked (i));

        for (int i = getNumVoices(); --i >= count;)
        {
            auto* voice = voices.getUnchecked (i);
            voice->stopNote (0.0f, false);
            spareVoices.emplace_back (voice);
        }

        voices.clearQuick (false);
        for (auto* voice : keptVoices)
            voices.add (voice);
    }
}

juce::SynthesiserVoice* Synth::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int, int midiNoteNumber) const
{
    // Called by findFreeVoice, inside the lock. The lowest and the highest held notes are
    // protected; among the rest the oldest voice wins each rule in turn.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay) || voice->isPlayingButReleased())
            continue;

        const auto note = voice->getCurrentlyPlayingNote();

        if (low == nullptr || note < low->getCurrentlyPlayingNote())
            low = voice;

        if (top == nullptr || note > top->getCurrentlyPlayingNote())
            top = voice;
    }

    if (top == low)
        top = nullptr;

    const auto oldest = [this, soundToPlay] (auto&& accepts) -> juce::SynthesiserVoice*
    {
        juce::SynthesiserVoice* best = nullptr;

        for (auto* voice : voices)
            if (voice->canPlaySound (soundToPlay) && accepts (*voice)
                && (best == nullptr || voice->wasStartedBefore (*best)))
                best = voice;

        return best;
    };

    const auto unprotected = [low, top] (const juce::SynthesiserVoice& v) { return &v != low && &v != top; };

    if (auto* v = oldest ([midiNoteNumber] (const juce::SynthesiserVoice& voice) { return voice.getCurrentlyPlayingNote() == midiNoteNumber; }))
        return v;

    if (auto* v = oldest ([&] (const juce::SynthesiserVoice& voice) { return unprotected (voice) && voice.isPlayingButReleased(); }))
        return v;

    if (auto* v = oldest ([&] (const juce::SynthesiserVoice& voice) { return unprotected (voice) && ! voice.isKeyDown(); }))
        return v;

    if (auto* v = oldest (unprotected))
        return v;

    return top != nullptr ? top : low;
}
