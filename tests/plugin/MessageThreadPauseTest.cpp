// The pause a host thread takes on the message thread before it destroys what
// the message thread's callbacks touch: it must really hold the message thread,
// come at once when that thread is free, and never wait for a message thread that
// cannot come (one that waits for the pausing thread, or whose loop has stopped).

#include "plugin/MessageThreadPause.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** How a pause began, and how long that took [ms]. */
struct TimedPause
{
    MessageThreadPause::Outcome outcome {};
    double ms = 0.0;
};

/** Makes a pause with the given time-out on the calling thread and lets it go again. */
TimedPause pauseFor (int timeoutMs)
{
    const auto start = nowMs();
    const MessageThreadPause pause (timeoutMs);
    return { pause.getOutcome(), nowMs() - start };
}

/** Counts its callbacks on the message thread. */
struct CountingTimer : juce::Timer
{
    std::atomic<int> ticks { 0 };
    void timerCallback() override { ++ticks; }
};

} // namespace

TEST (MessageThreadPause, HoldsTheMessageThreadFromWhenItComesUntilItIsGone)
{
    CountingTimer timer;
    timer.startTimer (1);
    std::atomic<bool> done { false };
    double waitedMs = 0.0;
    int ticksWhileHeld = -1;
    bool postedWaitedForTheRelease = false;
    std::atomic<bool> postedRan { false };

    std::thread host ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (30)); // the timer is running
        const auto start = nowMs();
        {
            const MessageThreadPause pause;
            waitedMs = nowMs() - start;
            EXPECT_EQ (pause.getOutcome(), MessageThreadPause::Outcome::holding);

            juce::MessageManager::callAsync ([&] { postedRan = true; });
            const auto before = timer.ticks.load();
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
            ticksWhileHeld = timer.ticks.load() - before;
            postedWaitedForTheRelease = ! postedRan.load();
        }
        const auto after = timer.ticks.load();
        while (timer.ticks.load() < after + 3)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        done = true;
    });

    MessageLoop::runUntil (done);
    host.join();
    timer.stopTimer();

    EXPECT_LT (waitedMs, 20.0) << "a message thread that runs its queue comes at once";
    EXPECT_EQ (ticksWhileHeld, 0) << "no timer callback while held";
    EXPECT_TRUE (postedWaitedForTheRelease) << "a message posted meanwhile waits for the release";
    EXPECT_TRUE (postedRan.load());
}

TEST (MessageThreadPause, NeedsNothingOnTheMessageThreadOrInsideAnotherPauseOfTheSameThread)
{
    {
        const auto start = nowMs();
        const MessageThreadPause onMessageThread;
        EXPECT_EQ (onMessageThread.getOutcome(), MessageThreadPause::Outcome::notNeeded);
        EXPECT_LT (nowMs() - start, 1.0);
    }

    std::atomic<bool> done { false };
    MessageThreadPause::Outcome outer {}, inner {}, afterwards {};
    double innerMs = 0.0;
    std::thread host ([&]
    {
        {
            const MessageThreadPause first;
            outer = first.getOutcome();
            const auto start = nowMs();
            const MessageThreadPause second;
            innerMs = nowMs() - start;
            inner = second.getOutcome();
        }
        // Once both are gone the thread can pause again.
        const MessageThreadPause again;
        afterwards = again.getOutcome();
        done = true;
    });
    MessageLoop::runUntil (done);
    host.join();

    EXPECT_EQ (outer, MessageThreadPause::Outcome::holding);
    EXPECT_EQ (inner, MessageThreadPause::Outcome::notNeeded);
    EXPECT_LT (innerMs, 1.0) << "the second pause does not wait for a message thread the first one holds";
    EXPECT_EQ (afterwards, MessageThreadPause::Outcome::holding);
}

TEST (MessageThreadPause, GivesUpAfterItsTimeOutWhenTheMessageThreadWaitsForItsThread)
{
    for (const int timeoutMs : { 0, 40, MessageThreadPause::defaultTimeoutMs })
    {
        MessageThreadPause::Outcome outcome {}, innerOutcome {};
        double waitedMs = 0.0, innerMs = 0.0;
        MessageLoop::runWhileTheMessageThreadWaits ([&]
        {
            const auto start = nowMs();
            const MessageThreadPause pause (timeoutMs);
            waitedMs = nowMs() - start;
            outcome = pause.getOutcome();

            // Within it, a second pause does not wait for that thread again.
            const auto again = nowMs();
            const MessageThreadPause inner (timeoutMs);
            innerMs = nowMs() - again;
            innerOutcome = inner.getOutcome();
        });
        EXPECT_EQ (outcome, MessageThreadPause::Outcome::gaveUp) << timeoutMs;
        EXPECT_GE (waitedMs, timeoutMs - 1.0);
        EXPECT_LT (waitedMs, timeoutMs + 30.0);
        EXPECT_EQ (innerOutcome, MessageThreadPause::Outcome::notNeeded);
        EXPECT_LT (innerMs, 1.0);

        // The message a pause left behind runs on past it, holding nothing.
        MessageLoop::runWhatWasPosted();
    }
}

// The dispatch loop cannot be started again in a process, so these run in a child
// process of their own.
TEST (MessageThreadPauseDeathTest, NeverWaitsOnceTheDispatchLoopIsToldToStop)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            MessageLoop::exitWithTwoAfter (20);
            // Told to stop while a pause waits for a message thread that is busy:
            // the pause ends then, not at its time-out.
            TimedPause waiting;
            std::thread host ([&] { waiting = pauseFor (5000); });
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            juce::MessageManager::getInstance()->stopDispatchLoop();
            host.join();

            // Made after the stop: nothing to wait for at all.
            TimedPause after;
            std::thread late ([&] { after = pauseFor (5000); });
            late.join();

            const bool right = waiting.outcome == MessageThreadPause::Outcome::gaveUp && waiting.ms < 20.0 + 100.0
                               && after.outcome == MessageThreadPause::Outcome::notNeeded && after.ms < 5.0;
            std::fprintf (stderr, "waiting %d after %.1f ms, after the stop %d after %.1f ms\n", (int) waiting.outcome, waiting.ms,
                          (int) after.outcome, after.ms);
            std::_Exit (right ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
