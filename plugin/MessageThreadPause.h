#pragma once

#include <memory>

/** Keeps the framework's message thread waiting at a point between two of its
    messages for as long as this object lives, when it is made on another thread:
    meanwhile no timer, async or paint callback runs, and none that was running
    goes on, so a host thread can destroy what those callbacks touch.

    It never waits for what cannot come. On the message thread itself, with no
    message manager, inside another pause (or a MessageManagerLock) of the same
    thread, or once the dispatch loop has been told to stop (a message posted then
    never runs), there is nothing to hold and it returns at once. (Inside a pause
    that gave up it does not wait a second time.) When the message
    thread has not reached it within the time-out (it is blocked, perhaps waiting
    for this very thread to finish), it gives up and holds nothing: a thread that
    is blocked runs no callbacks either.

    Unlike juce::MessageManagerLock without a thread to watch, it can neither
    deadlock against a message thread that waits for its thread nor spin after the
    dispatch loop stopped. Not for the audio thread: it posts a message and waits. */
class MessageThreadPause
{
public:
    /** How the pause began. */
    enum class Outcome
    {
        notNeeded, ///< nothing to hold: see above
        holding,   ///< the message thread waits until this pause is destroyed
        gaveUp     ///< the message thread did not come within the time-out
    };

    /** How long a pause waits for the message thread by default [ms]: far longer
        than a timer callback of this program, far shorter than a host's patience. */
    static constexpr int defaultTimeoutMs = 100;

    /** Waits up to timeoutMs for the message thread to stop between two messages. */
    explicit MessageThreadPause (int timeoutMs = defaultTimeoutMs);

    /** Lets the message thread go on. */
    ~MessageThreadPause();

    /** How the pause began. */
    Outcome getOutcome() const noexcept { return outcome; }

    /** True while the message thread waits for this pause. */
    bool isHolding() const noexcept { return outcome == Outcome::holding; }

    MessageThreadPause (const MessageThreadPause&) = delete;
    MessageThreadPause& operator= (const MessageThreadPause&) = delete;

private:
    struct Meeting;
    std::shared_ptr<Meeting> meeting;
    Outcome outcome = Outcome::notNeeded;
};
