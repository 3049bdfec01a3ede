// The pause a host thread takes on the message thread before it destroys what
// the message thread's callbacks touch: it must really hold the message thread,
// come at once when that thread is free, wait for one that is busy, hold one that
// comes late, and never wait for a message thread that cannot come (one that waits
// for the pausing thread, or whose loop has stopped).

#include "plugin/MessageThreadPause.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <optional>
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

    /** Returns once the timer has ticked `count` more times (it runs again). */
    void waitForTicks (int count) const
    {
        const auto after = ticks.load();
        while (ticks.load() < after + count)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
};

void sleepUntil (double ms)
{
    while (nowMs() < ms)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

/** Keeps the message thread in one callback of its own until `ms` after it began;
    returns once it is in it. The callback stores the time it ends in `ended`. */
void keepTheMessageThreadBusy (double ms, std::atomic<double>& ended)
{
    std::atomic<bool> began { false };
    juce::MessageManager::callAsync ([ms, &began, &ended]
    {
        const auto until = nowMs() + ms;
        began = true;
        sleepUntil (until);
        ended = nowMs();
    });
    while (! began.load())
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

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
        timer.waitForTicks (3);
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

TEST (MessageThreadPause, WaitsForAMessageThreadBusyInACallbackForASecond)
{
    // A window opening or a first preparation measuring the shifter keeps the
    // message thread in one callback for up to a second: that thread is busy, not
    // blocked, and comes.
    std::atomic<bool> done { false };
    std::atomic<double> busyEnded { 0.0 };
    MessageThreadPause::Outcome outcome {};
    double metAt = 0.0;
    std::thread host ([&]
    {
        keepTheMessageThreadBusy (1000.0, busyEnded);
        {
            const MessageThreadPause pause;
            metAt = nowMs();
            outcome = pause.getOutcome();
        }
        done = true;
    });
    MessageLoop::runUntil (done);
    host.join();

    EXPECT_EQ (outcome, MessageThreadPause::Outcome::holding);
    EXPECT_GE (metAt, busyEnded.load()) << "met only between two messages";
}

TEST (MessageThreadPause, AMessageThreadComingAfterThePauseGaveUpWaitsUntilThePauseIsGone)
{
    // The message thread is busy for 150 ms; the pause gives up after 20. Kept
    // beyond the busy spell, the pause still holds the message thread once it comes;
    // gone before, it holds nothing.
    for (const bool keptBeyondTheBusySpell : { true, false })
    {
        SCOPED_TRACE (keptBeyondTheBusySpell ? "kept beyond the busy spell" : "gone before it ends");
        CountingTimer timer;
        timer.startTimer (1);
        std::atomic<bool> done { false };
        std::atomic<double> busyEnded { 0.0 };
        MessageThreadPause::Outcome outcome {};
        int ticksWhileHeld = -1;
        std::thread host ([&]
        {
            keepTheMessageThreadBusy (150.0, busyEnded);
            const auto start = nowMs();
            std::optional<MessageThreadPause> pause (std::in_place, 20);
            outcome = pause->getOutcome();
            if (! keptBeyondTheBusySpell)
                pause.reset();
            // The message thread comes back at 150 ms and runs what was queued
            // before the pause's message; from 200 to 300 ms it would tick freely.
            sleepUntil (start + 200.0);
            const auto before = timer.ticks.load();
            sleepUntil (start + 300.0);
            ticksWhileHeld = timer.ticks.load() - before;
            pause.reset();
            timer.waitForTicks (3);
            done = true;
        });
        MessageLoop::runUntil (done);
        host.join();
        timer.stopTimer();

        EXPECT_EQ (outcome, MessageThreadPause::Outcome::gaveUp);
        if (keptBeyondTheBusySpell)
            EXPECT_EQ (ticksWhileHeld, 0) << "the late message thread waits in the pause's message";
        else
            EXPECT_GT (ticksWhileHeld, 10) << "a message whose pause is gone runs on past";
    }
}

TEST (MessageThreadPause, WaitsAgainForTheMessageItGaveUpOn)
{
    // A thread that gave up, then saw the message thread busy (it waited for one of
    // that thread's callbacks), waits for the same message once more and holds.
    std::atomic<bool> done { false };
    std::atomic<double> busyEnded { 0.0 };
    MessageThreadPause::Outcome first {};
    bool heldAgain = false;
    double metAt = 0.0;
    std::thread host ([&]
    {
        keepTheMessageThreadBusy (150.0, busyEnded);
        {
            MessageThreadPause pause (20);
            first = pause.getOutcome();
            heldAgain = pause.waitAgain();
            metAt = nowMs();
        }
        done = true;
    });
    MessageLoop::runUntil (done);
    host.join();

    EXPECT_EQ (first, MessageThreadPause::Outcome::gaveUp);
    EXPECT_TRUE (heldAgain);
    EXPECT_GE (metAt, busyEnded.load());
}

TEST (MessageThreadPause, PausesAliveAtOnceShareOneMessageThatGoesOnWhenTheLastIsGone)
{
    // Two host threads destroying instances at once, and a third thread that comes
    // while the message thread already waits for them.
    CountingTimer timer;
    timer.startTimer (1);
    std::atomic<bool> done { false };
    std::atomic<double> busyEnded { 0.0 };
    std::atomic<double> start { 0.0 };
    MessageThreadPause::Outcome first {}, second {}, third {};
    double secondMetAt = 0.0, thirdWaitedMs = 0.0;
    int ticksAfterTheFirstWent = -1;

    std::thread a ([&]
    {
        keepTheMessageThreadBusy (200.0, busyEnded);
        start = nowMs();
        const MessageThreadPause pause;
        first = pause.getOutcome();
        sleepUntil (start + 300.0);
    });
    const auto startOf = [&start]
    {
        while (start.load() == 0.0)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        return start.load();
    };
    std::thread b ([&]
    {
        const auto t0 = startOf();
        sleepUntil (t0 + 50.0);
        const MessageThreadPause pause;
        secondMetAt = nowMs();
        second = pause.getOutcome();
        sleepUntil (t0 + 350.0);
        const auto before = timer.ticks.load();
        sleepUntil (t0 + 450.0);
        ticksAfterTheFirstWent = timer.ticks.load() - before;
    });
    std::thread c ([&]
    {
        sleepUntil (startOf() + 400.0);
        const auto began = nowMs();
        const MessageThreadPause pause;
        thirdWaitedMs = nowMs() - began;
        third = pause.getOutcome();
    });
    std::thread watch ([&]
    {
        a.join();
        b.join();
        c.join();
        done = true;
    });
    MessageLoop::runUntil (done);
    watch.join();
    timer.stopTimer();

    EXPECT_EQ (first, MessageThreadPause::Outcome::holding);
    EXPECT_EQ (second, MessageThreadPause::Outcome::holding);
    EXPECT_GE (secondMetAt, busyEnded.load()) << "the second pause waited for the message on its way";
    EXPECT_LT (secondMetAt, start.load() + 300.0) << "it did not wait behind the first pause";
    EXPECT_EQ (ticksAfterTheFirstWent, 0) << "the message thread waits while one pause lives";
    EXPECT_EQ (third, MessageThreadPause::Outcome::holding);
    EXPECT_LT (thirdWaitedMs, 50.0) << "a pause made while the message thread waits holds at once";
}

TEST (MessageThreadPause, GivesUpAfterItsTimeOutWhenTheMessageThreadWaitsForItsThread)
{
    for (const int timeoutMs : { 0, 40, MessageThreadPause::defaultTimeoutMs })
    {
        MessageThreadPause::Outcome outcome {}, innerOutcome {}, laterOutcome {};
        double waitedMs = 0.0, innerMs = 0.0, laterMs = 0.0;
        MessageLoop::runWhileTheMessageThreadWaits ([&]
        {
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
            }
            // Nor does the next one, once the first is gone: a thread destroying
            // instance after instance waits out the time-out once.
            const auto later = nowMs();
            const MessageThreadPause next (timeoutMs);
            laterMs = nowMs() - later;
            laterOutcome = next.getOutcome();
        });
        EXPECT_EQ (outcome, MessageThreadPause::Outcome::gaveUp) << timeoutMs;
        EXPECT_GE (waitedMs, timeoutMs - 1.0);
        EXPECT_LT (waitedMs, timeoutMs + 30.0);
        EXPECT_EQ (innerOutcome, MessageThreadPause::Outcome::notNeeded);
        EXPECT_LT (innerMs, 1.0);
        EXPECT_EQ (laterOutcome, MessageThreadPause::Outcome::gaveUp);
        EXPECT_LT (laterMs, 20.0);

        // The message the pauses left behind runs on past them, holding nothing.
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

TEST (MessageThreadPauseDeathTest, HoldsTheMessageThreadOfAMessageManagerMadeAgain)
{
    // In a plug-in host the message manager goes with the last instance and is made
    // again with the next one. A message that a pause gave up on goes with it, unrun:
    // no later pause may wait for it, or take the new message thread as blocked.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            MessageLoop::exitWithTwoAfter (20);
            MessageThreadPause::Outcome left {};
            MessageLoop::runWhileTheMessageThreadWaits ([&] { left = MessageThreadPause (0).getOutcome(); });

            juce::shutdownJuce_GUI();
            juce::initialiseJuce_GUI();

            std::atomic<bool> done { false };
            TimedPause again;
            std::thread host ([&]
            {
                again = pauseFor (MessageThreadPause::defaultTimeoutMs);
                done = true;
            });
            MessageLoop::runUntil (done);
            host.join();
            std::fprintf (stderr, "left behind: %d; with the new message manager %d after %.1f ms\n", (int) left,
                          (int) again.outcome, again.ms);
            std::_Exit (left == MessageThreadPause::Outcome::gaveUp && again.outcome == MessageThreadPause::Outcome::holding ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
