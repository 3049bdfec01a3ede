#include "MidiLearnManager.h"

#include "MessageThreadPause.h"
#include "SafeXml.h"

namespace
{
const juce::Identifier mappingsType { "MIDI_MAPPINGS" };
const juce::Identifier mapType { "MAP" };
const juce::Identifier ccProperty { "cc" };
const juce::Identifier chProperty { "ch" };
const juce::Identifier paramProperty { "param" };
} // namespace

MidiLearnManager::MidiLearnManager (juce::AudioProcessorValueTreeState& tree) : apvts (tree)
{
    for (auto& row : atomicTable)
        for (auto& entry : row)
            entry.store (nullptr, std::memory_order_relaxed);
    startTimer (16);
}

MidiLearnManager::~MidiLearnManager()
{
    stopTimerAndWait();
}

bool MidiLearnManager::stopTimerAndWait()
{
    if (timerStopped)
        return false;
    timerStopped = true;

    // The manager may be stopped on a host thread while the message thread is
    // running timers. The framework's timer loop picks a timer and calls it after
    // letting go of its own lock, so a callback may be about to start, or running,
    // even though stopTimer has returned. Held between two of its messages, the
    // message thread is in neither state, and once the timer is stopped there no
    // callback can come. (Inside the processor's own hold this holds nothing more.)
    const MessageThreadPause pause;
    stopTimer();

    // Where the message thread could not be held, a callback that had already
    // started holds this lock until it ends.
    if (callbackLock.tryEnter())
    {
        callbackLock.exit();
        return false;
    }
    const juce::ScopedLock wait (callbackLock);
    return true;
}

void MidiLearnManager::processMidi (const juce::MidiBuffer& midiMessages)
{
    const int armed = learnArmed.load (std::memory_order_acquire);

    for (const auto metadata : midiMessages)
    {
        // A controller message has three bytes; a shorter event is never read past its end.
        if (metadata.numBytes < 3)
            continue;
        const auto* bytes = metadata.data;
        if ((bytes[0] & 0xf0) != 0xb0)
            continue;

        const int channelIndex = bytes[0] & 0x0f;
        const int number = bytes[1];

        if (armed == 1)
        {
            if (! learnCaptured.load (std::memory_order_relaxed))
            {
                capturedCC.store (number, std::memory_order_relaxed);
                capturedChannel.store (channelIndex + 1, std::memory_order_relaxed);
                learnCaptured.store (true, std::memory_order_release);
            }
            continue;
        }

        if (number >= 128)
            continue;
        auto* parameter = atomicTable[channelIndex][number].load (std::memory_order_relaxed);
        if (parameter == nullptr)
            continue;

        int start1, size1, start2, size2;
        ccFifo.prepareToWrite (1, start1, size1, start2, size2);
        if (size1 + size2 < 1)
            continue; // ring full: this value is dropped
        ccRing[size1 > 0 ? start1 : start2] = { parameter, (float) bytes[2] / 127.0f };
        ccFifo.finishedWrite (1);
    }
}

void MidiLearnManager::timerCallback()
{
    const juce::ScopedLock inCallback (callbackLock);

    int start1, size1, start2, size2;
    ccFifo.prepareToRead (ccFifo.getNumReady(), start1, size1, start2, size2);
    const auto apply = [this] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            auto& update = ccRing[i];
            update.parameter->setValue (update.value);
            update.parameter->sendValueChangedMessageToListeners (update.value);
        }
    };
    apply (start1, size1);
    apply (start2, size2);
    ccFifo.finishedRead (size1 + size2);

    if (learnState == 1 && learnCaptured.load (std::memory_order_acquire))
    {
        learnedCC = capturedCC.load (std::memory_order_relaxed);
        learnedChannel = capturedChannel.load (std::memory_order_relaxed);
        learnCaptured.store (false, std::memory_order_relaxed);
        learnState = 2;
        learnArmed.store (2, std::memory_order_release);
        notify();
    }
}

void MidiLearnManager::notify()
{
    if (onLearnStateChanged)
        onLearnStateChanged();
}

void MidiLearnManager::rebuildAtomicTable()
{
    const juce::ScopedLock lock (mappingLock);

    // Entry by entry while the audio thread may read: a value arriving meanwhile
    // finds null (and is ignored) or the parameter it had before.
    for (auto& row : atomicTable)
        for (auto& entry : row)
            entry.store (nullptr, std::memory_order_relaxed);

    for (const auto& m : mappings)
    {
        if (m.channel < 1 || m.channel > 16 || m.cc < 0 || m.cc > 127)
            continue;
        if (auto* parameter = apvts.getParameter (m.paramID))
            atomicTable[m.channel - 1][m.cc].store (parameter, std::memory_order_relaxed);
    }
}

void MidiLearnManager::saveToState()
{
    const juce::ScopedLock lock (mappingLock);

    auto old = apvts.state.getChildWithName (mappingsType);
    if (old.isValid())
        apvts.state.removeChild (old, nullptr);

    juce::ValueTree tree (mappingsType);
    for (const auto& m : mappings)
    {
        juce::ValueTree map (mapType);
        map.setProperty (ccProperty, m.cc, nullptr);
        map.setProperty (chProperty, m.channel, nullptr);
        map.setProperty (paramProperty, m.paramID, nullptr);
        tree.appendChild (map, nullptr);
    }
    apvts.state.appendChild (tree, nullptr);
}

void MidiLearnManager::loadFromState()
{
    {
        const juce::ScopedLock lock (mappingLock);
        mappings.clear();
        const auto tree = apvts.state.getChildWithName (mappingsType);
        // Read as text: the framework's own int reading overflows on "-2147483648", and a
        // number beyond an int gives -1, a mapping that stays and drives nothing.
        const auto number = [] (const juce::ValueTree& map, const juce::Identifier& name)
        { return map.hasProperty (name) ? readXmlInt (map[name].toString(), -1) : -1; };
        for (const auto& child : tree)
            mappings.push_back ({ number (child, ccProperty), number (child, chProperty), child[paramProperty].toString() });
    }
    rebuildAtomicTable();
}

std::vector<MidiLearnManager::Mapping> MidiLearnManager::getMappings() const
{
    const juce::ScopedLock lock (mappingLock);
    return mappings;
}

void MidiLearnManager::startLearning()
{
    learnCaptured.store (false, std::memory_order_relaxed);
    learnedCC = -1;
    learnedChannel = -1;
    learnState = 1;
    learnArmed.store (1, std::memory_order_release);
    notify();
}

void MidiLearnManager::stopLearning()
{
    learnCaptured.store (false, std::memory_order_relaxed);
    learnState = 0;
    learnArmed.store (0, std::memory_order_release);
    notify();
}

void MidiLearnManager::mapLearnedController (const juce::String& paramID)
{
    if (learnState != 2 || learnedCC < 0)
        return;

    {
        const juce::ScopedLock lock (mappingLock);
        mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                        [&] (const Mapping& m)
                                        {
                                            return (m.cc == learnedCC && m.channel == learnedChannel) || m.paramID == paramID;
                                        }),
                        mappings.end());
        mappings.push_back ({ learnedCC, learnedChannel, paramID });
        lastMappedParamID = paramID;
        rebuildAtomicTable();
        saveToState();
    }

    learnState = 3;
    learnArmed.store (3, std::memory_order_release);
    notify();
}

void MidiLearnManager::clearMappings()
{
    const juce::ScopedLock lock (mappingLock);
    mappings.clear();
    rebuildAtomicTable();
    saveToState();
}
