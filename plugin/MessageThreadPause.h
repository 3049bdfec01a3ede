#pragma once

#include <memory>

/** Keeps the framework's message thread waiting at a point between two of its
    messages for as long as this object lives, when it is made on another thread:
    meanwhile no timer, async or paint callback runs, and none that was running
    goes on, so a host thread can destroy what those callbacks touch.

    It posts a message and waits for the message thread to reach it. A message
    thread can be busy in other callbacks for a good while (a window opening,
    another plug-in's work, a first preparation measuring the pitch shifter there);
    the pause waits for it, so that what was queued before its message, the timers
    among them, runs before the pause begins, not while its thread destroys things.
    Only a message thread that has not come within the time-out is taken as blocked
    (perhaps waiting for this very thread to finish: then it runs no callbacks
    either), and the pause gives up rather than deadlock. Its message stays queued:
    should the message thread reach it while the pause lives, it waits there until
    the pause is gone. What a message thread busy for longer than the time-out runs
    before it reaches the message is not held.

    Pauses on any threads share the message while it is queued or held. A pause made
    while the message thread waits in it holds at once; one made while it is still
    on its way waits for it as well, though no longer than the time-out from when it
    was posted, so that a thread destroying many instances while the message thread
    waits for that thread waits out the time-out once, not once per instance. The
    message thread goes on when the last pause that shares the message is gone.

    There is nothing to hold, and it returns at once: on the message thread itself,
    with no message manager, inside another pause (or a MessageManagerLock) of the
    same thread, or once the dispatch loop has been told to stop (a message posted
    then never runs; a pause that is waiting then gives up at once).

    While a pause lives, its thread must not wait for the message thread: that may
    be waiting for the pause. Not for the audio thread: it posts a message and waits. */
class MessageThreadPause
{
public:
    /** How the pause's last wait for the message thread ended. */
    enum class Outcome
    {
        notNeeded, ///< nothing to hold: see above
        holding,   ///< the message thread waits until this pause is destroyed
        gaveUp     ///< the message thread did not come within the time-out
    };

    /** How long a pause waits for the message thread by default [ms]. A message thread
        that is merely busy comes within it: twice the longest spell an ordinary
        callback keeps it (a first preparation measuring the pitch shifter takes up to
        a second), with room for a loaded machine. One that is blocked costs a
        destruction this much, once. */
    static constexpr int defaultTimeoutMs = 2000;

    /** Waits up to timeoutMs, from when the shared message was posted, for the message
        thread to stop between two messages. */
    explicit MessageThreadPause (int timeoutMs = defaultTimeoutMs);

    /** Lets the message thread go on, unless another pause still holds it. */
    ~MessageThreadPause();

    /** For a pause that gave up: waits up to timeoutMs more for the message thread, for
        when it has been seen busy rather than blocked (it ran a callback that this
        thread waited for). True once it holds. */
    bool waitAgain (int timeoutMs = defaultTimeoutMs);

    /** How the pause's last wait ended. */
    Outcome getOutcome() const noexcept { return outcome; }

    /** True when the last wait ended with the message thread waiting for this pause
        (it waits until the pause is gone). */
    bool isHolding() const noexcept { return outcome == Outcome::holding; }

    MessageThreadPause (const MessageThreadPause&) = delete;
    MessageThreadPause& operator= (const MessageThreadPause&) = delete;

private:
    struct Meeting;
    void waitUntil (double deadlineMs);

    std::shared_ptr<Meeting> meeting;
    Outcome outcome = Outcome::notNeeded;
};
