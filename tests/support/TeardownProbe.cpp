#include "TeardownProbe.h"

#include "MessageLoop.h"
#include "ProcessorHarness.h"
#include "plugin/PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

void sleepMs (double ms)
{
    if (ms > 0.0)
        std::this_thread::sleep_for (std::chrono::microseconds ((long long) (ms * 1000.0)));
}

/** Counts the processor's callbacks on the message thread by when they begin:
    before, during or after the destruction. */
struct Watch
{
    enum Phase
    {
        before,
        during,
        after
    };

    std::atomic<int> phase { before };
    std::atomic<int> running { 0 };
    std::atomic<int> begunDuring { 0 };
    std::atomic<int> begunAfter { 0 };

    /** Brackets one callback. */
    struct Callback
    {
        explicit Callback (Watch& w) : watch (w)
        {
            ++watch.running;
            const auto now = watch.phase.load();
            if (now == during)
                ++watch.begunDuring;
            else if (now == after)
                ++watch.begunAfter;
        }
        ~Callback() { --watch.running; }
        Watch& watch;
    };
};

/** A listener on the parameter tree's state that takes half a millisecond over
    each change: the tree's timer calls it as it writes the parameter values in. */
struct SlowStateListener : juce::ValueTree::Listener
{
    explicit SlowStateListener (Watch& w) : watch (w) {}
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
    {
        const Watch::Callback callback (watch);
        sleepMs (0.5);
    }
    Watch& watch;
};

/** Hears the parameter that MIDI learn moves: on the message thread, that is the
    MIDI-learn timer's callback. */
struct MovedParameterListener : juce::AudioProcessorParameter::Listener
{
    explicit MovedParameterListener (Watch& w) : watch (w) {}
    void parameterValueChanged (int, float) override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            const Watch::Callback callback (watch);
        }
    }
    void parameterGestureChanged (int, bool) override {}
    Watch& watch;
};

/** A prepared processor on which the learning dialogue has mapped controller 7 on
    channel 1 to "eqGain". */
std::unique_ptr<ZQZorvelAudioProcessor> preparedWithAMapping()
{
    auto p = std::make_unique<ZQZorvelAudioProcessor>();
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    auto& learn = p->midiLearnManager;
    ProcessorHarness::learnController (learn, 7, "eqGain");
    learn.stopLearning();
    return p;
}

/** About 60 ms of blocks with a note and the mapped controller moving, the host
    moving a parameter after each; then every parameter moved at once. */
void play (ZQZorvelAudioProcessor& p)
{
    juce::AudioBuffer<float> io (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    const auto& parameters = p.getParameters();
    for (int block = 0; block < 30; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                io.setSample (c, i, 0.1f * std::sin (0.05f * (float) (block * 512 + i)));
        midi.clear();
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, (block * 9) % 128), 10);
        p.processBlock (io, midi);
        parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
        sleepMs (2.0);
    }
    for (auto* parameter : parameters)
        parameter->setValueNotifyingHost (random.nextFloat());
}
} // namespace

TeardownProbe::Result TeardownProbe::destroy (MessageThread what, int busyMs)
{
    Watch watch;
    SlowStateListener slowListener (watch);
    MovedParameterListener movedListener (watch);
    auto processor = preparedWithAMapping();
    processor->apvts.state.addListener (&slowListener);
    processor->apvts.getParameter ("eqGain")->addListener (&movedListener);

    Result result;
    std::atomic<double> destructionBegan { 0.0 };
    std::atomic<bool> busyBegan { false };
    std::atomic<bool> busyOver { what != MessageThread::busy };
    std::atomic<bool> hostDone { false };

    const auto host = [&]
    {
        play (*processor);
        if (what == MessageThread::busy)
        {
            juce::MessageManager::callAsync ([&]
            {
                busyBegan = true;
                while (destructionBegan.load() == 0.0)
                    sleepMs (0.1);
                sleepMs (destructionBegan.load() + busyMs - nowMs());
                busyOver = true;
            });
            while (! busyBegan.load())
                sleepMs (1.0);
        }
        // Both timers come due meanwhile; behind a busy callback their message
        // waits in the queue.
        sleepMs (40.0);

        const auto start = nowMs();
        destructionBegan = start;
        watch.phase = Watch::during;
        processor.reset();
        result.destructionMs = nowMs() - start;
        watch.phase = Watch::after;
        result.callbackRunningAtReturn = watch.running.load() > 0;
        hostDone = true;
    };

    switch (what)
    {
        case MessageThread::free:
        case MessageThread::busy:
        {
            std::thread hostThread (host);
            const auto over = [&] { return hostDone.load() && busyOver.load(); };
            while (! over())
                MessageLoop::runFor (1);
            hostThread.join();
            break;
        }
        case MessageThread::blocked:
            MessageLoop::runWhileTheMessageThreadWaits (host);
            break;
        case MessageThread::stopped:
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            std::thread hostThread (host);
            hostThread.join();
            break;
        }
    }
    if (what != MessageThread::stopped)
        MessageLoop::runFor (200);

    result.callbacksDuring = watch.begunDuring.load();
    result.callbacksAfter = watch.begunAfter.load();
    return result;
}

std::string TeardownProbe::describe (const Result& r)
{
    char line[160];
    std::snprintf (line, sizeof (line), "destroyed in %7.1f ms; callbacks begun meanwhile %3d%s, after %d", r.destructionMs,
                   r.callbacksDuring, r.callbackRunningAtReturn ? " (one still running at the end)" : "", r.callbacksAfter);
    return line;
}
