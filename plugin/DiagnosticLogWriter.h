#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/** The log files the diagnostic log appends to, each folder once: the user's cache
    folder, home, desktop and documents. */
juce::Array<juce::File> zorvelDiagLogFiles();

/** Writes the diagnostic log's lines into its files (CR LF) and to standard error
    (LF), for every processor of the process, and never on the audio thread.

    The audio thread does not write its block lines itself: it hands their raw values
    to its processor's Queue (no allocation, lock or system call), stamped with the
    wall-clock time of that moment. A thread of the writer's own polls the queues
    every 20 ms (the audio thread never wakes it), and formats and appends their lines
    in the order they were made. A line from another thread (construction,
    preparation) is written at once by writeLine, after what is queued so far, so the
    log keeps the order of its lines. A line that finds its queue full is dropped and
    counted; the count is logged in a line of its own when the queue is next written.

    The writer's thread runs while at least one Queue exists; the last one to go
    writes what is left. Whatever is still queued at the exit of the process is
    written then. */
class DiagnosticLogWriter
{
public:
    /** The raw values of one block line. */
    struct BlockLine
    {
        /** Which of a block's two lines. */
        enum class Kind : std::uint8_t
        {
            /** "PB-TOP blk=..." at the start of the block. */
            top,
            /** "blk=..." with the levels, once the voice is measured. */
            levels
        };

        Kind kind = Kind::top;
        /** The block count the line shows. */
        int block = 0;
        /** Channels of the block buffer. */
        int bufferChannels = 0;
        /** The first input bus exists and is enabled. */
        bool inputEnabled = false;
        /** top: total input channels; levels: the first input bus's channels (-1 without one). */
        int channels = 0;
        /** levels: RMS of the buffer's channel 0 and of the voice copy. */
        float bufferRms = 0.0f, voiceRms = 0.0f;
        /** levels: MIDI events in the block. */
        int midiEvents = 0;
        /** When the line was made [ms since 1970, wall clock]; set by Queue::push. */
        juce::int64 timeMs = 0;
        /** Order of making across every queue of the process; set by Queue::push. */
        std::uint64_t sequence = 0;

        /** The line's message, without its time stamp. */
        juce::String message() const;
    };

    /** One processor's block lines on their way from its audio thread to the writer:
        a ring with one producer (the audio thread) and the writer as its consumer.
        Registered with the writer for its lifetime. */
    class Queue
    {
    public:
        /** Registers with the writer; the first queue of the process starts its thread. */
        Queue();

        /** Writes what is queued and unregisters; the last queue stops the thread. */
        ~Queue();

        /** Audio thread: queues the line stamped with the time now. Wait-free, no
            allocation, no system call; false, and counted, when the queue is full. */
        bool push (BlockLine line) noexcept;

        /** Lines the queue holds at most. */
        static constexpr std::uint64_t capacity = 128;

    private:
        friend class DiagnosticLogWriter;

        std::array<BlockLine, capacity> slots {};
        std::atomic<std::uint64_t> pushed { 0 }; // written by the producer only
        std::atomic<std::uint64_t> taken { 0 };  // written by the writer only
        std::atomic<std::uint32_t> dropped { 0 };

        JUCE_DECLARE_NON_COPYABLE (Queue)
    };

    /** Any thread but the audio thread: writes the lines queued so far, then
        `message` stamped with the time now. Every failure is silent. */
    static void writeLine (const juce::String& message);

    /** Writes every line queued so far (tests; anything that reads the log). */
    static void flush();

    /** How often the writer's thread looks for queued lines [ms]. */
    static constexpr int pollIntervalMs = 20;

private:
    DiagnosticLogWriter() = default;
    static DiagnosticLogWriter& instance();

    void add (Queue& queue);
    void remove (Queue& queue);
    void run (std::uint64_t threadGeneration);
    void stopThread (std::unique_lock<std::mutex>& lock);
    void writeQueued (juce::StringArray& lines);
    static void append (const juce::StringArray& lines);

    struct ExitFlush;
    void finishAtExit();

    // Held while lines are taken from the queues and written, and while the list
    // of queues changes; never by the audio thread.
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Queue*> queues;
    std::thread thread;
    std::uint64_t generation = 0; // a thread runs while this is the value it started with
    bool exiting = false;

    JUCE_DECLARE_NON_COPYABLE (DiagnosticLogWriter)
};
