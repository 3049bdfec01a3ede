#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

/** Binds MIDI controllers to parameters and runs the learn dialogue's state.

    Three threads meet here: the audio thread (processMidi: catches a controller
    while learning and forwards mapped controller values through a lock-free
    ring), the message thread (the 16 ms timer applies those values to the
    parameters; the editor starts, stops and completes learning), and the host
    thread that saves and restores state (saveToState, loadFromState). The
    mapping list and its "MIDI_MAPPINGS" tree are only touched under
    mappingLock, so a state call never overlaps a change made by learning. */
class MidiLearnManager : private juce::Timer
{
public:
    /** One binding of a controller on a channel to a parameter. */
    struct Mapping
    {
        int cc = -1;          ///< controller number, usable 0..127
        int channel = -1;     ///< MIDI channel, usable 1..16
        juce::String paramID; ///< the parameter the controller drives
    };

    /** One controller value on its way from the audio thread to the message thread. */
    struct CcUpdate
    {
        juce::RangedAudioParameter* parameter = nullptr;
        float value = 0.0f; ///< controller value / 127
    };

    static constexpr int ringSize = 512;

    explicit MidiLearnManager (juce::AudioProcessorValueTreeState& apvts);
    ~MidiLearnManager() override;

    /** Stops the timer for good and returns once no callback can run any more:
        off the message thread, it holds that thread between two messages while it
        stops the timer (MessageThreadPause, which never waits for a thread that
        cannot come), and waits for a callback in progress. The owner calls it
        before it destroys what a callback reaches through the parameters; the
        destructor calls it too. True when it waited for a callback that was running
        (the message thread was busy, not blocked). Any thread. */
    bool stopTimerAndWait();

    /** Audio thread: catch a controller while learning, else forward mapped values. */
    void processMidi (const juce::MidiBuffer& midiMessages);

    /** Rebuilds the channel-by-controller table from the mapping list. */
    void rebuildAtomicTable();
    /** Writes the mapping list into the tree as its last child "MIDI_MAPPINGS". */
    void saveToState();
    /** Reads the mapping list from the tree's "MIDI_MAPPINGS" child and rebuilds the table. */
    void loadFromState();

    /** Message thread: wait for a controller (state 1). */
    void startLearning();
    /** Message thread: back to idle (state 0). */
    void stopLearning();
    /** Message thread: in state 2, bind the handed-over controller to paramID (state 3). */
    void mapLearnedController (const juce::String& paramID);
    /** Message thread: forget every mapping. */
    void clearMappings();

    /** Held by the state calls around their whole use of the tree, and by every
        operation here that changes the mapping list or its tree. */
    juce::CriticalSection& getMappingLock() { return mappingLock; }

    /** The current mappings (a copy, taken under the mapping lock). */
    std::vector<Mapping> getMappings() const;

    /** Called on the message thread after every change of learnState. */
    std::function<void()> onLearnStateChanged;

    /** 0 idle, 1 waiting for a controller, 2 waiting for a control, 3 mapped; message thread. */
    int learnState = 0;
    /** The parameter of the last mapping made. */
    juce::String lastMappedParamID;
    /** The controller and channel handed over for the mapping in progress. */
    int learnedCC = -1;
    int learnedChannel = -1;

    /** Test hook: the timer's work, done now on the calling (message) thread. */
    void runTimerCallbackNow() { timerCallback(); }

private:
    void timerCallback() override;
    void notify();

    juce::AudioProcessorValueTreeState& apvts;
    std::vector<Mapping> mappings;
    std::atomic<juce::RangedAudioParameter*> atomicTable[16][128] {};
    juce::AbstractFifo ccFifo { ringSize };
    CcUpdate ccRing[ringSize] {};
    std::atomic<bool> learnCaptured { false };
    std::atomic<int> capturedCC { -1 };
    std::atomic<int> capturedChannel { -1 };
    std::atomic<int> learnArmed { 0 };

    mutable juce::CriticalSection mappingLock;
    // Held for the whole of a timer callback, so a destructor on another thread
    // can wait for one that is running before the members go away.
    juce::CriticalSection callbackLock;
    bool timerStopped = false; // by stopTimerAndWait, on the thread that destroys the manager

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnManager)
};
