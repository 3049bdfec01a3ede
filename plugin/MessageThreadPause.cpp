#include "MessageThreadPause.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>

/** What the pausing thread and the message thread share: whichever comes second
    finds the other's mark. The message thread, once it has met the pause, waits
    for `released`; a pause that gave up first leaves it a mark to run on past. */
struct MessageThreadPause::Meeting
{
    enum State : int
    {
        waiting,
        met,
        abandoned
    };

    std::atomic<int> state { waiting };
    juce::WaitableEvent arrived;
    juce::WaitableEvent released;
};

namespace
{
// Pauses alive on this thread, holding or given up: a second one would wait for a
// message thread that already waits for the first, or that the first already
// waited for in vain.
thread_local int pausesHere = 0;

/** The wait is cut into slices this long [ms], so that a dispatch loop told to stop
    meanwhile (whose queue may never be read again) ends it early. */
constexpr int sliceMs = 2;

bool dispatchLoopStopping()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->hasStopMessageBeenSent();
}
} // namespace

MessageThreadPause::MessageThreadPause (int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager() || pausesHere > 0
        || mm->hasStopMessageBeenSent())
        return;

    auto shared = std::make_shared<Meeting>();

    // Fails once the dispatch loop has been told to stop; from then on the timers
    // cannot post their callbacks either.
    const bool posted = juce::MessageManager::callAsync ([shared]
                                                         {
                                                             int expected = Meeting::waiting;
                                                             if (shared->state.compare_exchange_strong (expected, Meeting::met))
                                                             {
                                                                 shared->arrived.signal();
                                                                 shared->released.wait (-1);
                                                             }
                                                         });
    if (! posted)
        return;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);
    while (shared->state.load() == Meeting::waiting)
    {
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0 || dispatchLoopStopping())
            break;
        if (shared->arrived.wait (juce::jmin (sliceMs, (int) std::ceil (left))))
            break;
    }

    ++pausesHere;
    int expected = Meeting::waiting;
    if (shared->state.compare_exchange_strong (expected, Meeting::abandoned))
    {
        outcome = Outcome::gaveUp;
        return;
    }

    // The message thread has met the pause (perhaps just now) and waits for it.
    meeting = std::move (shared);
    outcome = Outcome::holding;
}

MessageThreadPause::~MessageThreadPause()
{
    if (outcome == Outcome::notNeeded)
        return;

    --pausesHere;
    if (meeting != nullptr)
        meeting->released.signal();
}
