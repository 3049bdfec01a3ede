#include "PluginProcessor.h"

#include "Parameters.h"
#include "SafeXml.h"
#include "gui/PluginEditor.h"

#include <thread>

namespace
{
using DiagLine = DiagnosticLogWriter::BlockLine;

// The 30 knob parameters the processor listens to, in registration order.
const juce::String* const listenedParameterIDs[] {
    &micPosID, &eqMixID, &eqGainID, &eqLopassFreqID, &eqBellFreqID, &eqHighpassFreqID,
    &colorMixID, &colorGainID, &colorTypeID, &colorDriveID, &colorToneID,
    &compressMixID, &compressGainID, &compressThresholdID, &compressAttackID, &compressReleaseID,
    &spaceTypeID, &spaceTailID, &spaceWidthID, &spaceMixID, &spaceGainID,
    &unisonID, &waveShapeID, &legatoID, &glideSpeedID, &pitchBendID,
    &characterID, &gateThresholdID, &pitchID, &formantID
};
} // namespace

void zorvelDiagLog (const juce::String& message)
{
    DiagnosticLogWriter::writeLine (message);
}

ZQZorvelAudioProcessor::ZQZorvelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout()),
      midiLearnManager (apvts),
      spaceMixRaw (apvts.getRawParameterValue (spaceMixID)),
      legatoRaw (apvts.getRawParameterValue (legatoID)),
      glideSpeedRaw (apvts.getRawParameterValue (glideSpeedID)),
      spaceGainRaw (apvts.getRawParameterValue (spaceGainID))
{
    // Decoded by the first instance of the process only; the others share its pixels.
    getFaceplateImages();

    for (auto* id : listenedParameterIDs)
        apvts.addParameterListener (*id, this);

    zorvelDiagLog ("=== CONSTRUCTOR === wrapper=" + juce::String (getWrapperTypeDescription (wrapperType))
                   + " host=" + juce::String (juce::PluginHostType().getHostDescription()));
}

ZQZorvelAudioProcessor::~ZQZorvelAudioProcessor()
{
    // On a host thread of its own, the message thread is held at a point between
    // its callbacks until the members are gone: the parameter tree's timer and the
    // MIDI-learn timer run there, and neither may be inside a callback meanwhile.
    // A busy message thread is waited for. One that has not come within the hold's
    // time-out is taken as blocked (then it runs no callbacks) and the destruction
    // goes on, though should it come before the end it waits there; after the
    // dispatch loop has stopped nothing is waited for.
    destructionPause.emplace();

    // The MIDI-learn timer moves parameters, and each move runs updateParameters
    // on the message thread. The units are destroyed before the manager, so the
    // timer is stopped, and a callback in progress waited for, before anything goes
    // (the message thread cannot be held in the middle of a callback, so that wait
    // ends). A message thread that kept the hold waiting in that callback was busy,
    // not blocked, and is waited for once more: the parameter tree's timer may come
    // next.
    if (midiLearnManager.stopTimerAndWait())
        destructionPause->waitAgain();

    for (auto* id : listenedParameterIDs)
        apvts.removeParameterListener (*id, this);
}

const juce::String ZQZorvelAudioProcessor::getName() const { return "Zorvel Daviru Talkbox Revuduvi"; }
double ZQZorvelAudioProcessor::getTailLengthSeconds() const { return 5.0; }
bool ZQZorvelAudioProcessor::acceptsMidi() const { return true; }
bool ZQZorvelAudioProcessor::producesMidi() const { return false; }
bool ZQZorvelAudioProcessor::isMidiEffect() const { return false; }
bool ZQZorvelAudioProcessor::hasEditor() const { return true; }
int ZQZorvelAudioProcessor::getNumPrograms() { return 1; }
int ZQZorvelAudioProcessor::getCurrentProgram() { return 0; }
void ZQZorvelAudioProcessor::setCurrentProgram (int) {}
const juce::String ZQZorvelAudioProcessor::getProgramName (int) { return {}; }
void ZQZorvelAudioProcessor::changeProgramName (int, const juce::String&) {}

const FaceplateRenderer& ZQZorvelAudioProcessor::getFaceplateImages()
{
    if (faceplateCache.compositeImage.isNull())
    {
        sharedFaceplate = FaceplateRenderer::shared();
        faceplateCache.copyImagesFrom (*sharedFaceplate);
    }

    return faceplateCache;
}

juce::AudioProcessorEditor* ZQZorvelAudioProcessor::createEditor()
{
    return new ZQZorvelAudioProcessorEditor (*this, apvts);
}

bool ZQZorvelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                      : layouts.outputBuses.getReference (0);
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                    : layouts.inputBuses.getReference (0);

    // As a VST3 the buses stay stereo (the input may be switched off). Ardour 7.3
    // sets a mono arrangement for a mono track but still hands over as many
    // channels as the bus had when it was loaded; the framework's wrapper then
    // finds a channel count that does not match the arrangement and replaces the
    // whole input (or output) with silence. Refused, the host keeps the stereo
    // arrangement and puts its mono signal on the first channel, where the voice
    // is read.
    if (wrapperType == wrapperType_VST3)
        return output == stereo && (input == stereo || input.size() == 0);

    if (output != mono && output != stereo)
        return false;

    if (input.size() == 0)
        return true;

    return input == mono || input == stereo;
}

void ZQZorvelAudioProcessor::parameterChanged (const juce::String&, float)
{
    if (prepared.load())
        updateParameters();
}

void ZQZorvelAudioProcessor::updateParameters()
{
    // Held while prepareToPlay prepares the units, which a host may do again
    // without releasing first: the preparation copies every value in once it is
    // done. The count runs from before the flag is read until the copy is done,
    // so that a preparation can wait for a copy under way (sequentially
    // consistent: either the preparation sees the count, or this call sees the
    // flag and the preparation then reads the value this thread stored).
    updatesInFlight.fetch_add (1);
    if (! preparing.load())
        copyParametersToUnits();
    updatesInFlight.fetch_sub (1);
}

void ZQZorvelAudioProcessor::copyParametersToUnits()
{
    const auto raw = [this] (const juce::String& id) { return apvts.getRawParameterValue (id)->load(); };

    // Synthesizer: each setter writes every voice under the synthesiser's lock.
    const float waveShape = raw (waveShapeID);
    synth.setWaveform (waveShape < 0.25f ? "Sine" : waveShape < 0.5f ? "Triangle" : waveShape < 0.75f ? "Square" : "Sawtooth");
    synth.setPitchBendRange (raw (pitchBendID));
    const bool legato = raw (legatoID) > 0.5f;
    synth.setVoiceCount (legato ? 1 : Synth::polyphonicVoiceCount);
    synth.setLegatoMode (legato);
    synth.setGlideSamples (Synth::glideLengthInSamples (getSampleRate(), raw (glideSpeedID)));

    // The talkbox's settings are fixed; each is followed by a recalculation.
    talkbox.setWet (0.3f);
    talkbox.recalc();
    talkbox.setDry (0.0f);
    talkbox.recalc();
    talkbox.setQuality (1.0f);
    talkbox.recalc();
    talkbox.setSwap (0.0f);
    talkbox.recalc();

    sibilanceDetector.setMicPos (raw (micPosID));
    vowelFilter.setCharacter (raw (characterID));

    gateThresholdDb.store (raw (gateThresholdID));

    pitchRatio.store (std::pow (2.0, (double) raw (pitchID) / 12.0));
    formantRatio.store (std::pow (2.0, (double) raw (formantID) / 12.0));

    // Each block's counter tells the unit to redesign at its next processed block.
    vocalEQ.params.write (raw (eqMixID), raw (eqGainID), raw (eqLopassFreqID), raw (eqBellFreqID), raw (eqHighpassFreqID));
    colorSaturation.params.write (raw (colorMixID), raw (colorGainID), (int) raw (colorTypeID), raw (colorDriveID), raw (colorToneID));
    vocalCompressor.params.write (raw (compressMixID), raw (compressGainID), raw (compressThresholdID),
                                  raw (compressAttackID), raw (compressReleaseID));
    spaceReverb.setParameters ((int) raw (spaceTypeID), raw (spaceTailID), raw (spaceWidthID));
}

void ZQZorvelAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // Updates from other threads (automation, MIDI learn, presets) are held from
    // here on, and one under way is waited for (it is short).
    preparing.store (true);
    while (updatesInFlight.load() != 0)
        std::this_thread::yield();

    maximumBlockSize = juce::jmax (1, maximumBlockSize);

    talkbox.prepare (sampleRate);
    sibilanceDetector.prepare (sampleRate, maximumBlockSize);
    synth.setCurrentPlaybackSampleRate (sampleRate);
    noiseGate.prepare ({ sampleRate, (juce::uint32) maximumBlockSize, 1 });
    noiseGate.setAttack (10.0f);
    noiseGate.setRelease (100.0f);
    noiseGate.setRatio (100.0f);
    appliedGateThresholdDb = std::numeric_limits<float>::quiet_NaN();
    vowelFilter.prepare ((float) sampleRate);
    vocalEQ.prepare (sampleRate, maximumBlockSize);
    colorSaturation.prepare (sampleRate, maximumBlockSize);
    vocalCompressor.prepare (sampleRate, maximumBlockSize);
    spaceReverb.prepare (sampleRate, maximumBlockSize);

    modulatorBuffer.setSize (1, maximumBlockSize, false, false, true);
    talkboxBuffer.setSize (2, maximumBlockSize, false, false, true);
    spaceWetBuffer.setSize (2, maximumBlockSize, false, false, true);
    preparedBlockSize = maximumBlockSize;
    pieceMidi.ensureSize (8192);

    pitchShifterStage.prepare (sampleRate, maximumBlockSize);
    setLatencySamples (pitchShifterStage.getLatency());

    // The values are copied in after the hold ends and the flag is up: a change
    // made before is read here, one made from now on is applied by its own thread.
    preparing.store (false);
    prepared.store (true);
    updateParameters();

    logPreparation (sampleRate, maximumBlockSize);
    diagBlockCount = 0;
}

void ZQZorvelAudioProcessor::releaseResources()
{
    talkbox.reset();
    synth.allNotesOff (0, false);
    spaceReverb.reset();
    pitchShifterStage.reset();
    prepared.store (false, std::memory_order_release);
}

void ZQZorvelAudioProcessor::logPreparation (double sampleRate, int maximumBlockSize)
{
    zorvelDiagLog ("=== prepareToPlay ===");
    zorvelDiagLog ("host=" + juce::String (juce::PluginHostType().getHostDescription()));
    zorvelDiagLog ("sr=" + juce::String (sampleRate) + " block=" + juce::String (maximumBlockSize));
    zorvelDiagLog ("inBuses=" + juce::String (getBusCount (true)) + " outBuses=" + juce::String (getBusCount (false)));
    if (auto* in = getBus (true, 0))
        zorvelDiagLog ("bus0(in) name=" + in->getName() + " enabled=" + juce::String (in->isEnabled() ? 1 : 0)
                       + " chans=" + juce::String (in->getNumberOfChannels()));
    else
        zorvelDiagLog ("bus0(in) name=<null> enabled=0 chans=-1");
    zorvelDiagLog ("totalIn=" + juce::String (getTotalNumInputChannels()) + " totalOut=" + juce::String (getTotalNumOutputChannels()));
}

void ZQZorvelAudioProcessor::processPitchShift (juce::AudioBuffer<float>& buffer)
{
    pitchShifterStage.process (buffer, pitchRatio.load(), formantRatio.load());
}

float ZQZorvelAudioProcessor::meterDb (float linear)
{
    if (! (linear > 0.0f))
        return -60.0f;
    return juce::jlimit (-60.0f, 0.0f, juce::jmax (-100.0f, 20.0f * std::log10 (linear)));
}

void ZQZorvelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const int n = buffer.getNumSamples();
    if (preparedBlockSize == 0)
    {
        buffer.clear(); // never prepared: nothing to render with
        return;
    }
    if (n <= preparedBlockSize)
    {
        processChunk (buffer, midiMessages);
        return;
    }

    // Some hosts send more samples than they prepared for: the road runs on
    // pieces of the prepared size, so no work buffer is ever overrun.
    for (int start = 0; start < n; start += preparedBlockSize)
    {
        const int length = juce::jmin (preparedBlockSize, n - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        pieceMidi.clear();
        pieceMidi.addEvents (midiMessages, start, length, -start);
        processChunk (piece, pieceMidi);
    }
}

void ZQZorvelAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    auto* inputBus = getBus (true, 0);
    const bool inputEnabled = inputBus != nullptr && inputBus->isEnabled();

    // The block lines are queued as raw values: no text or file work here.
    if (diagBlockCount < 40)
    {
        diagQueue.push ({ DiagLine::Kind::top, diagBlockCount, numChannels, inputEnabled, getTotalNumInputChannels() });
        ++diagBlockCount;
    }

    midiLearnManager.processMidi (midiMessages);
    juce::ScopedNoDenormals noDenormals;

    const auto rms = [n] (const float* data)
    {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) (data[i] * data[i]);
        return (float) std::sqrt (sum / n);
    };
    const float bufferRms = diagBlockCount < 40 ? (numChannels == 0 ? -1.0f : (n == 0 || buffer.hasBeenCleared() ? 0.0f : rms (buffer.getReadPointer (0)))) : 0.0f;

    // Voice: channel 0 of the main input, copied before anything writes the buffer.
    auto* voice = modulatorBuffer.getWritePointer (0);
    juce::FloatVectorOperations::clear (voice, n);
    if (inputEnabled && numChannels > 0 && n > 0)
    {
        // The voice is the only outside signal that enters the units: a NaN or
        // infinity would stick in every filter state after it, and an absurd level
        // would overflow them. Non-finite samples become 0, the rest stays within
        // +-16 (+24 dBFS), far above any real voice.
        const auto* in = buffer.getReadPointer (0);
        for (int i = 0; i < n; ++i)
            voice[i] = std::isfinite (in[i]) ? juce::jlimit (-16.0f, 16.0f, in[i]) : 0.0f;
    }

    const float voiceRms = n > 0 ? rms (voice) : 0.0f;
    inputLevelDb.store (n > 0 ? meterDb (voiceRms) : -60.0f);

    if (diagBlockCount < 40)
        diagQueue.push ({ DiagLine::Kind::levels, diagBlockCount, numChannels, inputEnabled,
                          inputBus != nullptr ? inputBus->getNumberOfChannels() : -1, bufferRms, voiceRms,
                          midiMessages.getNumEvents() });

    if (n > 0)
    {
        const float threshold = gateThresholdDb.load();
        if (threshold != appliedGateThresholdDb)
        {
            noiseGate.setThreshold (threshold);
            appliedGateThresholdDb = threshold;
        }
        juce::dsp::AudioBlock<float> block (modulatorBuffer.getArrayOfWritePointers(), 1, 0, (size_t) n);
        noiseGate.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (c), n);

    synth.renderNextBlock (buffer, midiMessages, 0, n);

    auto* tb0 = talkboxBuffer.getWritePointer (0);
    auto* tb1 = talkboxBuffer.getWritePointer (1);
    juce::FloatVectorOperations::clear (tb0, n);
    juce::FloatVectorOperations::clear (tb1, n);
    if (numChannels > 0)
        talkbox.process (buffer.getReadPointer (0), voice, tb0, tb1, n);
    talkboxLevelDb.store (meterDb (n > 0 ? talkboxBuffer.getMagnitude (0, 0, n) : 0.0f));

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::copy (buffer.getWritePointer (c), talkboxBuffer.getReadPointer (juce::jmin (c, 1)), n);

    sibilanceDetector.process (buffer, voice, n);
    vowelFilter.process (buffer);

    // A note that starts or stops (or glides to its pitch) changes what the shifter
    // loses; its level matching measures the new loss when the note comes out.
    const int glideSamples = legatoRaw->load() > 0.5f ? (int) Synth::glideLengthInSamples (getSampleRate(), glideSpeedRaw->load()) : 0;
    for (const auto metadata : midiMessages)
        if (metadata.getMessage().isNoteOnOrOff())
            pitchShifterStage.notesChange (metadata.samplePosition, glideSamples);
    pitchShifterStage.carrierSounds (synth.getLowestSoundingFrequency());
    processPitchShift (buffer);

    // Fixed +9 dB between the shifter and the inserts.
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), 2.818383f, n);

    vocalEQ.process (buffer, n);
    colorSaturation.process (buffer, n);
    vocalCompressor.process (buffer, n);

    // The reverb runs only while "spaceMix" is above 0, so its tail stops with
    // the block in which the mix reaches 0.
    const float spaceMix = spaceMixRaw->load();
    if (SpaceReverb::isActive (spaceMix))
        spaceReverb.process (buffer, n, spaceMix, spaceGainRaw->load(), spaceWetBuffer);

    outputLevelDb.store (meterDb (n > 0 && numChannels > 0 ? buffer.getMagnitude (0, n) : 0.0f));
}

void ZQZorvelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock lock (midiLearnManager.getMappingLock());
        midiLearnManager.saveToState();
        xml = apvts.copyState().createXml();
    }
    destData.reset();
    if (xml != nullptr)
        copyXmlToBinary (*xml, destData);
}

void ZQZorvelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Unwrapped by parseStateEnvelope rather than getXmlFromBinary so that invalid
    // UTF-8 from a damaged blob is refused before the parser sees it.
    auto xml = parseStateEnvelope (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // Numbers are read here and stored back plainly: the framework's own reading
    // overflows on long exponents. It reads "value" from every child whose "id"
    // names a parameter, the first of repeated attributes winning, so the tree is
    // mended rather than the XML. A value that is not a finite number (NaN, inf,
    // beyond a double) would pass the range clamp unchanged; such a parameter
    // keeps the value it has.
    auto tree = juce::ValueTree::fromXml (*xml);
    for (auto child : tree)
    {
        auto* current = apvts.getRawParameterValue (child.getProperty ("id").toString());
        if (current == nullptr || ! child.hasProperty ("value"))
            continue;
        const auto value = readXmlNumber (child.getProperty ("value").toString());
        child.setProperty ("value", std::isfinite (value) ? value : (double) current->load(), nullptr);
    }

    {
        const juce::ScopedLock lock (midiLearnManager.getMappingLock());
        apvts.replaceState (tree);
        midiLearnManager.loadFromState();
    }
    updateParameters();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZQZorvelAudioProcessor();
}
