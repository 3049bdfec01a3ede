// How long a host waits when it destroys the processor, on the thread hosts use:
// a thread of their own (JUCE's LV2 wrapper on Linux always destroys the
// instance off the framework's message thread), and that none of the processor's
// callbacks on the message thread runs on while it goes or after. A session closes
// many instances one after another, so every millisecond here is paid once per
// instance.

#include "plugin/MessageThreadPause.h"
#include "plugin/PluginProcessor.h"
#include "support/MessageLoop.h"
#include "support/TeardownProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** A processor as a host leaves it: prepared, a few blocks of notes and controllers
    processed, its timers running. */
std::unique_ptr<ZQZorvelAudioProcessor> playedProcessor()
{
    auto p = std::make_unique<ZQZorvelAudioProcessor>();
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> io (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 10);
    for (int block = 0; block < 8; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                io.setSample (c, i, 0.1f * std::sin (0.05f * (float) (block * 512 + i)));
        p->processBlock (io, midi);
    }
    return p;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

/** Milliseconds each of `count` played processors takes to be destroyed on the
    message thread itself: the members' own cost. */
std::vector<double> destructionsOnTheMessageThread (int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
    {
        auto p = playedProcessor();
        const auto start = nowMs();
        p.reset();
        times.push_back (nowMs() - start);
    }
    return times;
}
} // namespace

TEST (ProcessorTeardown, DestroyedOnAHostThreadItCostsWhatItsMembersCostOnTheMessageThread)
{
    constexpr int count = 5;
    const auto own = median (destructionsOnTheMessageThread (count));

    // A host thread makes, plays and destroys instances while the message thread
    // runs its queue and timers (the parameter tree's, MIDI learn's).
    std::vector<double> times;
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        for (int i = 0; i < count; ++i)
        {
            auto p = playedProcessor();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            const auto start = nowMs();
            p.reset();
            times.push_back (nowMs() - start);
        }
        done = true;
    });
    MessageLoop::runUntil (done);
    host.join();

    const auto worst = *std::max_element (times.begin(), times.end());
    std::printf ("destruction: %.2f ms on the message thread (median), on a host thread %.2f ms median, %.2f ms worst\n",
                 own, median (times), worst);
    EXPECT_LT (median (times), own + 10.0);
    EXPECT_LT (worst, own + 40.0);
}

TEST (ProcessorTeardown, DestroyedOnAHostThreadWhileTheMessageThreadWaitsForThatThread)
{
    // A host whose message thread joins the thread that destroys its instances: the
    // message thread can run nothing meanwhile, and the destructions must not wait
    // for it beyond the hold's time-out, which the first of them waits out alone.
    const auto own = median (destructionsOnTheMessageThread (3));
    std::vector<std::unique_ptr<ZQZorvelAudioProcessor>> instances;
    for (int i = 0; i < 4; ++i)
        instances.push_back (playedProcessor());

    std::vector<double> took;
    MessageLoop::runWhileTheMessageThreadWaits ([&]
    {
        for (auto& p : instances)
        {
            const auto start = nowMs();
            p.reset();
            took.push_back (nowMs() - start);
        }
    });
    std::printf ("destructions while the message thread waits for them: %.1f, %.1f, %.1f, %.1f ms (members %.2f ms)\n",
                 took[0], took[1], took[2], took[3], own);
    EXPECT_LT (took[0], own + MessageThreadPause::defaultTimeoutMs + 250.0);
    for (size_t i = 1; i < took.size(); ++i)
        EXPECT_LT (took[i], own + 250.0) << "instance " << i << " waited for the message thread again";

    // What they left for the message thread runs on past them.
    MessageLoop::runWhatWasPosted();
}

// The dispatch loop cannot be started again in a process, so this runs in a child
// process of its own.
TEST (ProcessorTeardownDeathTest, DestroyedOnAHostThreadAfterTheDispatchLoopStopped)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            MessageLoop::exitWithTwoAfter (20);
            // What the members cost decides: under ThreadSanitizer on a loaded
            // machine that alone is some 50 ms. Waiting for the stopped loop would
            // be the hold's whole time-out.
            const auto own = median (destructionsOnTheMessageThread (3));
            auto p = playedProcessor();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            double took = 0.0;
            std::thread host ([&]
            {
                const auto start = nowMs();
                p.reset();
                took = nowMs() - start;
            });
            host.join();
            std::fprintf (stderr, "destroyed after the dispatch loop stopped in %.1f ms (members %.1f ms)\n", took, own);
            std::_Exit (took < own + 250.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}

// A message thread busy in a callback of its own for a while (a window opening,
// another plug-in's work, a first preparation measuring the shifter there) comes
// back and runs what was queued meanwhile, the parameter tree's and MIDI learn's
// timers among them. The destruction waits for it, and nothing of the processor
// may still run when the destruction ends, or begin after it. In a child process:
// a callback on a destroyed processor corrupts the process (AddressSanitizer stops
// it there).
TEST (ProcessorTeardownDeathTest, NothingOfItRunsOnWhenItIsDestroyedWhileTheMessageThreadIsBusy)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            MessageLoop::exitWithTwoAfter (60);
            bool right = true;
            for (const int busyMs : { 50, 100, 300, 1000 })
            {
                for (int round = 0; round < 2; ++round)
                {
                    const auto r = TeardownProbe::destroy (TeardownProbe::MessageThread::busy, busyMs);
                    // The hold cannot begin before the busy callback ends: a shorter
                    // destruction went on without it.
                    const bool held = r.destructionMs >= busyMs && r.destructionMs < busyMs + 750.0;
                    const bool clean = ! r.callbackRunningAtReturn && r.callbacksAfter == 0;
                    std::fprintf (stderr, "busy for %4d ms: %s%s\n", busyMs, TeardownProbe::describe (r).c_str(),
                                  held && clean ? "" : "  <- wrong");
                    right = right && held && clean;
                }
            }
            std::_Exit (right ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
