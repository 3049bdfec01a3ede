/*
 * Collects diagnostic lines in ring queues and writes them, time-stamped, to several files and to
 * stderr. Queue::push fills a slot without taking the mutex; the background thread, writeLine,
 * flush, a queue's removal and the exit flush drain the queues under that mutex through
 * writeQueued, then hand the text to append. The thread starts when a queue is added and stops
 * when the last one goes or at exit. A queue takes pushes from one thread at a time, since push
 * claims its slot with a separate load and store.
 */
#include "DiagnosticLogWriter.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace
{
// The order in which block lines are made, across every queue of the process.
std::atomic<std::uint64_t> nextSequence { 0 };

juce::String stamped (juce::int64 timeMs, const juce::String& message)
{
    return juce::Time (timeMs).toString (false, true, true, true).trimEnd() + "  " + message;
}
} // namespace

juce::Array<juce::File> zorvelDiagLogFiles()
{
    // The first copy goes to the user's own cache folder, not the shared temporary
    // folder, where another user could plant the fixed file name or a link under it.
#if JUCE_LINUX || JUCE_BSD
    const auto xdgCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    // A relative or unset XDG_CACHE_HOME falls back to .cache in the home folder.
    const auto cache = juce::File::isAbsolutePath (xdgCache)
                           ? juce::File (xdgCache)
                           : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    if (! cache.isDirectory())
        cache.createDirectory();
#else
    const auto cache = juce::File::getSpecialLocation (juce::File::tempDirectory);
#endif
    const juce::File folders[] { cache,
                                 juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                 juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                                 juce::File::getSpecialLocation (juce::File::userDocumentsDirectory) };

    juce::Array<juce::File> files;
    // Folders can coincide; listing such a file once keeps append from writing every line to it
    // twice.
    for (const auto& folder : folders)
        files.addIfNotAlreadyThere (folder.getChildFile ("Zorvel_BusDiag.txt"));
    return files;
}

juce::String DiagnosticLogWriter::BlockLine::message() const
{
    if (kind == Kind::top)
        return "PB-TOP blk=" + juce::String (block) + " bufCh=" + juce::String (bufferChannels)
               + " scEnabled=" + juce::String (inputEnabled ? 1 : 0) + " totalIn=" + juce::String (channels);

    return "blk=" + juce::String (block) + " bufCh=" + juce::String (bufferChannels)
           + " inEnabled=" + juce::String (inputEnabled ? 1 : 0) + " inChans=" + juce::String (channels)
           + " bufCh0RMS=" + juce::String (bufferRms, 6) + " modRMS=" + juce::String (voiceRms, 6)
           + " midiEvents=" + juce::String (midiEvents);
}

DiagnosticLogWriter::Queue::Queue()
{
    // The members are initialised before this body runs, so the writer thread may read the queue
    // as soon as it is added.
    instance().add (*this);
}

DiagnosticLogWriter::Queue::~Queue()
{
    instance().remove (*this);
}

bool DiagnosticLogWriter::Queue::push (BlockLine line) noexcept
{
    const auto position = pushed.load (std::memory_order_relaxed);
    // The difference is the number of slots still unread. The acquire pairs with the release store
    // of taken in writeQueued, so a slot is reused only after its line has been read.
    if (position - taken.load (std::memory_order_acquire) >= capacity)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    // The system clock is read without a system call (the kernel's vDSO).
    line.timeMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    line.sequence = nextSequence.fetch_add (1, std::memory_order_relaxed);
    slots[position % capacity] = line;
    // The release publishes the filled slot: a reader that sees the new count also sees the whole
    // line.
    pushed.store (position + 1, std::memory_order_release);
    return true;
}

// Writes what is still queued when the process exits or the library is unloaded,
// made with the first line, so that it runs before the statics made before then go.
struct DiagnosticLogWriter::ExitFlush
{
    DiagnosticLogWriter& writer;
    ~ExitFlush() { writer.finishAtExit(); }
};

DiagnosticLogWriter& DiagnosticLogWriter::instance()
{
    // Never destroyed: a processor may still go in another static's destructor.
    static auto* const writer = new DiagnosticLogWriter();
    static const ExitFlush exitFlush { *writer };
    return *writer;
}

void DiagnosticLogWriter::writeLine (const juce::String& message)
{
    // Taken before the lock, so waiting for another thread's file writes does not shift the stamp.
    const auto now = juce::Time::currentTimeMillis();
    auto& writer = instance();
    const std::lock_guard<std::mutex> lock (writer.mutex);
    juce::StringArray lines;
    writer.writeQueued (lines);
    lines.add (stamped (now, message));
    append (lines);
}

void DiagnosticLogWriter::flush()
{
    auto& writer = instance();
    const std::lock_guard<std::mutex> lock (writer.mutex);
    juce::StringArray lines;
    writer.writeQueued (lines);
    append (lines);
}

void DiagnosticLogWriter::add (Queue& queue)
{
    const std::lock_guard<std::mutex> lock (mutex);
    queues.push_back (&queue);
    // The thread gets the generation current under the lock, and ends once that number has moved
    // on. After the exit flush no new thread starts.
    if (! thread.joinable() && ! exiting)
        thread = std::thread ([this, threadGeneration = generation] { run (threadGeneration); });
}

void DiagnosticLogWriter::remove (Queue& queue)
{
    // Draining comes before erasing, so the queue's last lines are kept, and the mutex ensures
    // that no other drain is still using the queue.
    std::unique_lock<std::mutex> lock (mutex);
    juce::StringArray lines;
    writeQueued (lines);
    append (lines);
    queues.erase (std::remove (queues.begin(), queues.end(), &queue), queues.end());
    if (queues.empty())
        stopThread (lock);
}

// Enters and returns with the lock held but frees it for the join, because run needs the mutex to
// see the new generation. Moving the thread out first lets an add in that gap start a fresh one:
// going from 3 to 4, the old thread leaves its loop while the new one runs with 4.
void DiagnosticLogWriter::stopThread (std::unique_lock<std::mutex>& lock)
{
    if (! thread.joinable())
        return;
    ++generation;
    auto stopping = std::move (thread);
    lock.unlock();
    wake.notify_all();
    stopping.join();
    lock.lock();
}

void DiagnosticLogWriter::run (std::uint64_t threadGeneration)
{
    juce::Thread::setCurrentThreadName ("Zorvel diagnostic log");
    std::unique_lock<std::mutex> lock (mutex);
    while (generation == threadGeneration)
    {
        juce::StringArray lines;
        writeQueued (lines);
        append (lines);
        // Only this wait releases the mutex. The predicate is checked before sleeping, so a stop
        // announced earlier is not missed.
        wake.wait_for (lock, std::chrono::milliseconds (pollIntervalMs), [&] { return generation != threadGeneration; });
    }
}

void DiagnosticLogWriter::finishAtExit()
{
    std::unique_lock<std::mutex> lock (mutex);
    // Set before stopThread frees the lock, so an add meanwhile starts no thread. The drain below
    // catches lines pushed while the thread was ending.
    exiting = true;
    stopThread (lock);
    juce::StringArray lines;
    writeQueued (lines);
    append (lines);
}

void DiagnosticLogWriter::writeQueued (juce::StringArray& lines)
{
    // Every queue's lines so far, merged into the order they were made in.
    struct Span
    {
        Queue* queue;
        std::uint64_t next, end;
        const BlockLine& front() const { return queue->slots[next % Queue::capacity]; }
    };

    std::vector<Span> spans;
    // The end is fixed here, so the merge finishes even while pushes go on; later lines wait for
    // the next drain.
    for (auto* queue : queues)
        spans.push_back ({ queue, queue->taken.load (std::memory_order_relaxed), queue->pushed.load (std::memory_order_acquire) });

    for (;;)
    {
        // Comparing the front lines is enough, as each queue is in ascending order: queues holding
        // 1, 4 and 2, 3 come out as 1, 2, 3, 4.
        Span* earliest = nullptr;
        for (auto& span : spans)
            if (span.next != span.end && (earliest == nullptr || span.front().sequence < earliest->front().sequence))
                earliest = &span;
        if (earliest == nullptr)
            break;
        lines.add (stamped (earliest->front().timeMs, earliest->front().message()));
        ++earliest->next;
    }

    for (auto& span : spans)
    {
        // Slots are handed back only after their text has been made.
        span.queue->taken.store (span.end, std::memory_order_release);
        // The exchange reads and clears the count in one step, so a drop in between is not lost.
        // The line bears the time of this drain, not of the loss.
        if (const auto dropped = span.queue->dropped.exchange (0, std::memory_order_relaxed); dropped > 0)
            lines.add (stamped (juce::Time::currentTimeMillis(), "=== DROPPED === lines=" + juce::String ((juce::int64) dropped)));
    }
}

void DiagnosticLogWriter::append (const juce::StringArray& lines)
{
    if (lines.isEmpty())
        return;

    for (const auto& file : zorvelDiagLogFiles())
    {
        if (! file.getParentDirectory().isDirectory())
            continue;
        // An existing file is opened at its end, so earlier lines stay.
        juce::FileOutputStream out (file, 16384);
        if (! out.openedOk())
            continue;
        for (const auto& line : lines)
            out.writeText (line + "\n", false, false, "\r\n");
    }

    for (const auto& line : lines)
        std::cerr << line << "\n";
    std::cerr << std::flush;
}
