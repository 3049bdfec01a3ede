#pragma once

#include <string>

/** A played processor destroyed on a host thread of its own, as hosts do, while the
    calling thread, the message thread, is free, busy in a callback of its own,
    blocked waiting for the host thread, or past the end of its dispatch loop; the
    processor's callbacks on the message thread are watched meanwhile. Shared by the
    teardown tests and the teardown figures program.

    What the message thread could run on a processor being destroyed is made due:
    MIDI learn maps a controller to a parameter and the host's blocks keep sending
    it, so the MIDI-learn timer moves that parameter (and runs updateParameters into
    the units), and the host moves every parameter just before, so the parameter
    tree's timer has all 31 values to write into its state, where a listener takes
    half a millisecond over each, as a host's or a window's might. */
class TeardownProbe
{
public:
    /** What the message thread does while the host thread destroys the processor. */
    enum class MessageThread
    {
        free,    ///< runs its queue and timers
        busy,    ///< in a callback of its own until busyMs after the destruction began
        blocked, ///< waits for the host thread to end, dispatching nothing
        stopped  ///< its dispatch loop has been told to stop (for good: once per process)
    };

    /** What the watch saw. */
    struct Result
    {
        double destructionMs = 0.0;           ///< the host thread's reset of its unique_ptr
        int callbacksDuring = 0;              ///< processor callbacks begun on the message thread meanwhile
        bool callbackRunningAtReturn = false; ///< one of them was still running when the reset returned
        int callbacksAfter = 0;               ///< begun after the reset returned
    };

    /** Makes a processor on the calling (message) thread, plays it on a host thread
        and destroys it there with the message thread doing `what`; then runs the
        message thread's queue for a while, so that late callbacks show. */
    static Result destroy (MessageThread what, int busyMs = 0);

    /** The result in one line, for the test's and the figures' output. */
    static std::string describe (const Result& result);
};
