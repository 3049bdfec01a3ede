#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace juce
{
// The framework's own message-queue step (Linux), used here to run the timers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace MessageLoop
{
/** Runs the message thread's queue (and with it every timer) on the calling
    thread, the test's message thread, until done is set. */
inline void runUntil (const std::atomic<bool>& done)
{
    while (! done.load())
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

/** Runs the message thread's queue on the calling thread for about `ms` milliseconds. */
inline void runFor (int ms)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + ms;
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    } while (juce::Time::getMillisecondCounterHiRes() < until);
}

/** Posts a message and runs the queue until it has run: whatever was posted before
    it has run too. */
inline void runWhatWasPosted()
{
    std::atomic<bool> passed { false };
    juce::MessageManager::callAsync ([&passed] { passed = true; });
    runUntil (passed);
}

/** Runs `job` on a thread of its own while the calling (message) thread waits for
    it, as a host joining its worker does, without dispatching anything. A job that
    has not ended within `seconds` would never end (it waits for the message thread
    that waits for it): the process then says so and exits with status 1, since the
    stuck thread can be neither joined nor left behind. */
inline void runWhileTheMessageThreadWaits (std::function<void()> job, int seconds = 10)
{
    auto done = std::async (std::launch::async, std::move (job));
    if (done.wait_for (std::chrono::seconds (seconds)) == std::future_status::ready)
        return;
    std::fprintf (stderr, "the job never ended: it waits for the message thread that waits for it\n");
    std::_Exit (1);
}

/** For a death test's child process: exits with status 2 after `seconds`, in case
    what it checks never returns. */
inline void exitWithTwoAfter (int seconds)
{
    std::thread ([seconds]
    {
        std::this_thread::sleep_for (std::chrono::seconds (seconds));
        std::_Exit (2);
    }).detach();
}
} // namespace MessageLoop
