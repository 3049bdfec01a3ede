#include "MessageThreadPause.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

/** The message that pauses share, and where the message thread is with it.
    Everything here is guarded by the one lock of `Shared`. */
struct MessageThreadPause::Meeting
{
    enum class Place
    {
        onItsWay, ///< posted, not reached yet
        waiting,  ///< the message thread waits in it for its pauses to go
        over      ///< it ran (and went on), or was dropped unrun
    };

    Place place = Place::onItsWay;
    int pauses = 0;        ///< pauses alive that share it
    double postedMs = 0.0; ///< when it was posted, on the high-resolution millisecond counter

    /** The lock, the signal of every change, and the meeting that new pauses join. */
    struct Shared
    {
        std::mutex lock;
        std::condition_variable changed;
        std::shared_ptr<Meeting> current;
    };

    /** Never destroyed: a queued message, or a thread still waiting, may reach it
        while the program's statics are destroyed. */
    static Shared& shared()
    {
        static auto* const instance = new Shared();
        return *instance;
    }

    /** Must be called under the lock: no new pause joins this meeting. */
    void end (Shared& s)
    {
        place = Place::over;
        if (s.current.get() == this)
            s.current.reset();
        s.changed.notify_all();
    }

    /** The message itself. One whose message manager goes before it runs is deleted
        unrun; the meeting then ends, so that no pause waits for it again. */
    struct Message : juce::MessageManager::MessageBase
    {
        explicit Message (std::shared_ptr<Meeting> m) : meeting (std::move (m)) {}

        ~Message() override
        {
            auto& s = shared();
            const std::lock_guard<std::mutex> l (s.lock);
            if (meeting->place == Place::onItsWay)
                meeting->end (s);
        }

        void messageCallback() override
        {
            auto& s = shared();
            std::unique_lock<std::mutex> l (s.lock);
            if (meeting->pauses > 0)
            {
                // Pauses that gave up before it came are held as well: their threads
                // may still be destroying what the next callbacks touch.
                meeting->place = Place::waiting;
                s.changed.notify_all();
                s.changed.wait (l, [this] { return meeting->pauses == 0; });
            }
            meeting->end (s);
        }

        std::shared_ptr<Meeting> meeting;
    };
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

    auto& s = Meeting::shared();
    std::shared_ptr<Meeting> fresh;
    {
        const std::lock_guard<std::mutex> l (s.lock);
        if (s.current == nullptr)
        {
            fresh = s.current = std::make_shared<Meeting>();
            fresh->postedMs = juce::Time::getMillisecondCounterHiRes();
        }
        meeting = s.current;
        ++meeting->pauses;
    }
    ++pausesHere;
    outcome = Outcome::gaveUp;

    // Posted outside the lock: a post that fails (the dispatch loop was told to stop
    // just now) deletes the message at once, which ends the meeting.
    if (fresh != nullptr)
        (new Meeting::Message (fresh))->post();

    waitUntil (meeting->postedMs + juce::jmax (0, timeoutMs));
}

MessageThreadPause::~MessageThreadPause()
{
    if (meeting == nullptr)
        return;

    --pausesHere;
    auto& s = Meeting::shared();
    const std::lock_guard<std::mutex> l (s.lock);
    if (--meeting->pauses == 0)
        s.changed.notify_all();
}

bool MessageThreadPause::waitAgain (int timeoutMs)
{
    if (outcome == Outcome::gaveUp)
        waitUntil (juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs));
    return isHolding();
}

void MessageThreadPause::waitUntil (double deadlineMs)
{
    auto& s = Meeting::shared();
    std::unique_lock<std::mutex> l (s.lock);
    while (meeting->place == Meeting::Place::onItsWay)
    {
        const auto left = deadlineMs - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0 || dispatchLoopStopping())
            break;
        s.changed.wait_for (l, std::chrono::microseconds ((long long) std::ceil (1000.0 * std::min (left, (double) sliceMs))));
    }
    outcome = meeting->place == Meeting::Place::waiting ? Outcome::holding : Outcome::gaveUp;
}
