#include "PluginProcessor.h"

#include "Parameters.h"

namespace
{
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

ZQZorvelAudioProcessor::ZQZorvelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout()),
      midiLearnManager (apvts)
{
    for (auto* id : listenedParameterIDs)
        apvts.addParameterListener (*id, this);
}

ZQZorvelAudioProcessor::~ZQZorvelAudioProcessor()
{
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

juce::AudioProcessorEditor* ZQZorvelAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool ZQZorvelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                      : layouts.outputBuses.getReference (0);
    if (output != mono && output != stereo)
        return false;

    if (layouts.inputBuses.isEmpty())
        return true;

    const auto& input = layouts.inputBuses.getReference (0);
    if (input.size() == 0)
        return true;

    return input == mono || input == stereo;
}

void ZQZorvelAudioProcessor::parameterChanged (const juce::String&, float)
{
    if (prepared.load (std::memory_order_acquire))
        updateParameters();
}

void ZQZorvelAudioProcessor::updateParameters()
{
    const auto raw = [this] (const juce::String& id) { return apvts.getRawParameterValue (id)->load(); };

    pitchRatio.store (std::pow (2.0, (double) raw (pitchID) / 12.0));
    formantRatio.store (std::pow (2.0, (double) raw (formantID) / 12.0));
}

void ZQZorvelAudioProcessor::prepareToPlay (double, int)
{
    updateParameters();
    prepared.store (true, std::memory_order_release);
}

void ZQZorvelAudioProcessor::releaseResources()
{
    prepared.store (false, std::memory_order_release);
}

void ZQZorvelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    midiLearnManager.processMidi (midiMessages);
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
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
    if (data == nullptr || sizeInBytes < 9)
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // A value that is not a finite number (NaN, inf) would pass the range clamp
    // unchanged; such a parameter keeps the value it has.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        if (! param->hasAttribute ("value"))
            continue;
        const auto value = param->getDoubleAttribute ("value");
        if (! std::isfinite (value))
        {
            if (auto* current = apvts.getRawParameterValue (param->getStringAttribute ("id")))
                param->setAttribute ("value", (double) current->load());
            else
                param->removeAttribute ("value");
        }
    }

    {
        const juce::ScopedLock lock (midiLearnManager.getMappingLock());
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
        midiLearnManager.loadFromState();
    }
    updateParameters();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZQZorvelAudioProcessor();
}
