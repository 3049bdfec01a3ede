#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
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
} // namespace MessageLoop
