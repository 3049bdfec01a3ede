// Prints how long a host thread takes to destroy a played processor, and whether
// any of the processor's callbacks ran on the message thread meanwhile or after,
// with the message thread free, busy in a callback of its own from 50 ms to 1 s
// after the destruction began, blocked waiting for the host thread, and past the
// end of its dispatch loop. Each case runs in a child process of its own (this
// program run again with the case's name): a dispatch loop that stopped cannot
// start again, and a callback on a destroyed processor may bring its process down.
// Not a timed benchmark.

#include "support/TeardownProbe.h"
#include "support/TemporaryHome.h"

#include <juce_events/juce_events.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
struct Case
{
    const char* name;
    TeardownProbe::MessageThread what;
    int busyMs;
};

const Case cases[] = {
    { "free", TeardownProbe::MessageThread::free, 0 },
    { "busy-50", TeardownProbe::MessageThread::busy, 50 },
    { "busy-100", TeardownProbe::MessageThread::busy, 100 },
    { "busy-300", TeardownProbe::MessageThread::busy, 300 },
    { "busy-1000", TeardownProbe::MessageThread::busy, 1000 },
    { "blocked", TeardownProbe::MessageThread::blocked, 0 },
    { "stopped", TeardownProbe::MessageThread::stopped, 0 },
};

/** In the child: the case's rounds, one line each. */
int runCase (const Case& c, int rounds)
{
    const TemporaryHome home; // the diagnostic log stays out of the user's folders
    const juce::ScopedJuceInitialiser_GUI juce;
    for (int round = 0; round < rounds; ++round)
    {
        const auto result = TeardownProbe::destroy (c.what, c.busyMs);
        std::printf ("  %-10s %s\n", c.name, TeardownProbe::describe (result).c_str());
        std::fflush (stdout);
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], "--case") == 0)
    {
        for (const auto& c : cases)
            if (std::strcmp (argv[2], c.name) == 0)
                return runCase (c, std::atoi (argv[3]));
        return 2;
    }

    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    std::printf ("A played processor (MIDI learn moving a parameter, the parameter tree's timer due, a\n"
                 "listener on its state taking 0.5 ms a change) destroyed on a host thread, %d rounds a case;\n"
                 "\"callbacks\" are the processor's, on the message thread:\n",
                 rounds);
    for (const auto& c : cases)
    {
        // The framework's log lines go to standard error; only the figures are kept.
        const auto command = std::string ("exec '") + argv[0] + "' --case " + c.name + " " + std::to_string (rounds) + " 2>/dev/null";
        auto* child = popen (command.c_str(), "r");
        if (child == nullptr)
            return 1;
        char line[256];
        while (std::fgets (line, sizeof (line), child) != nullptr)
            std::fputs (line, stdout);
        const int status = pclose (child);
        if (WIFSIGNALED (status))
            std::printf ("  %-10s the process died of signal %d\n", c.name, WTERMSIG (status));
        else if (WEXITSTATUS (status) != 0)
            std::printf ("  %-10s the process exited with status %d\n", c.name, WEXITSTATUS (status));
        std::fflush (stdout);
    }
    return 0;
}
