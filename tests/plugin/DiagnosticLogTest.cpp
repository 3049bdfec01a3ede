#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
juce::StringArray logLines (const juce::File& file)
{
    juce::StringArray lines;
    lines.addTokens (file.loadFileAsString(), "\n", {});
    lines.removeEmptyStrings();
    for (auto& l : lines)
        l = l.fromFirstOccurrenceOf ("  ", false, false).trimCharactersAtEnd ("\r");
    return lines;
}
} // namespace

TEST (DiagnosticLog, MessagesOfConstructionPreparationAndTheFirst40Blocks)
{
    TemporaryHome home;
    const auto cacheLog = home.folder().getChildFile (".cache/Zorvel_BusDiag.txt");
    const auto homeLog = home.folder().getChildFile ("Zorvel_BusDiag.txt");

    testing::internal::CaptureStderr();
    {
        ProcessorHarness h (1, 2);
        h.prepare (44100.0, 256);
        h.render (std::vector<float> (256 * 45, 0.25f), {}, 256);
        h.prepare (44100.0, 256);
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer midi;
        h.processor.processBlock (empty, midi);
    }
    const auto err = juce::String (testing::internal::GetCapturedStderr());

    const auto lines = logLines (cacheLog);
    ASSERT_GE (lines.size(), 1 + 6 + 79 + 6 + 1);
    EXPECT_TRUE (lines[0].startsWith ("=== CONSTRUCTOR === wrapper=Undefined host=")) << lines[0];
    EXPECT_EQ (lines[1], "=== prepareToPlay ===");
    EXPECT_TRUE (lines[2].startsWith ("host="));
    EXPECT_EQ (lines[3], "sr=44100 block=256");
    EXPECT_EQ (lines[4], "inBuses=1 outBuses=1");
    EXPECT_EQ (lines[5], "bus0(in) name=Input enabled=1 chans=1");
    EXPECT_EQ (lines[6], "totalIn=1 totalOut=2");
    EXPECT_EQ (lines[7], "PB-TOP blk=0 bufCh=2 scEnabled=1 totalIn=1");
    EXPECT_EQ (lines[8], "blk=1 bufCh=2 inEnabled=1 inChans=1 bufCh0RMS=0.250000 modRMS=0.250000 midiEvents=0");
    EXPECT_EQ (lines[7 + 78], "PB-TOP blk=39 bufCh=2 scEnabled=1 totalIn=1");
    EXPECT_EQ (lines[7 + 79], "=== prepareToPlay ===") << "block 40 writes one line, later blocks none";
    EXPECT_EQ (lines[7 + 79 + 6], "PB-TOP blk=0 bufCh=2 scEnabled=1 totalIn=1");
    EXPECT_EQ (lines[7 + 79 + 7], "blk=1 bufCh=2 inEnabled=1 inChans=1 bufCh0RMS=0.000000 modRMS=0.000000 midiEvents=0");

    const auto raw = cacheLog.loadFileAsString();
    EXPECT_TRUE (raw.contains ("===\r\n"));
    EXPECT_EQ (raw.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line ends with CR LF";
    EXPECT_EQ (homeLog.loadFileAsString(), raw);
    EXPECT_FALSE (err.containsChar ('\r'));
    EXPECT_TRUE (err.contains ("=== prepareToPlay ===\n"));

    // The time stamp: H:MM:SS and two spaces.
    const auto first = raw.upToFirstOccurrenceOf ("  ", false, false);
    EXPECT_TRUE (first.matchesWildcard ("*:??:??", true)) << first;
}

TEST (DiagnosticLog, MissingFoldersAreSkippedAndEachFolderWrittenOnce)
{
    TemporaryHome home;
    // No Desktop or Documents folder here: those copies are skipped; with the
    // desktop falling back to home, home is still written only once.
    zorvelDiagLog ("hello");
    const auto files = zorvelDiagLogFiles();
    juce::StringArray unique;
    for (auto& f : files)
        unique.addIfNotAlreadyThere (f.getFullPathName());
    EXPECT_EQ (unique.size(), files.size());
    EXPECT_EQ (logLines (home.folder().getChildFile ("Zorvel_BusDiag.txt")), juce::StringArray ("hello"));
    EXPECT_EQ (logLines (home.folder().getChildFile (".cache/Zorvel_BusDiag.txt")), juce::StringArray ("hello"));
    EXPECT_FALSE (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Zorvel_BusDiag.txt").existsAsFile()
                  && juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Zorvel_BusDiag.txt").loadFileAsString().contains ("hello"));
}

TEST (DiagnosticLog, InstancesLoggingAtOnceOnTheirOwnAudioThreadsKeepEveryLineWholeAndInOrder)
{
    TemporaryHome home;
    constexpr int instances = 4;
    const auto level = [] (int k) { return 0.125f * (float) (k + 1); }; // tells the instances' level lines apart

    {
        std::vector<std::unique_ptr<ProcessorHarness>> harnesses;
        for (int k = 0; k < instances; ++k)
        {
            harnesses.push_back (std::make_unique<ProcessorHarness> (1, 2));
            harnesses.back()->prepare (44100.0, 32);
        }
        std::vector<std::thread> audioThreads;
        for (int k = 0; k < instances; ++k)
            audioThreads.emplace_back ([&, k] { harnesses[(size_t) k]->render (std::vector<float> (32 * 45, level (k)), {}, 32); });
        for (auto& t : audioThreads)
            t.join();
    } // the last instance to go writes what is still queued

    const auto raw = home.folder().getChildFile (".cache/Zorvel_BusDiag.txt").loadFileAsString();
    const auto lines = logLines (home.folder().getChildFile (".cache/Zorvel_BusDiag.txt"));
    ASSERT_EQ (lines.size(), instances * (1 + 6 + 79));
    for (const auto& line : juce::StringArray::fromLines (raw.trimEnd()))
        EXPECT_TRUE (line.matchesWildcard ("*:??:??  *", true)) << "a line of its own, with its stamp: " << line;

    int tops = 0;
    for (const auto& line : lines)
        tops += line.startsWith ("PB-TOP blk=") ? 1 : 0;
    EXPECT_EQ (tops, instances * 40);

    for (int k = 0; k < instances; ++k)
    {
        SCOPED_TRACE ("instance " + std::to_string (k));
        const auto levels = " bufCh0RMS=" + juce::String (level (k), 6) + " ";
        juce::StringArray own;
        for (const auto& line : lines)
            if (line.contains (levels))
                own.add (line);
        ASSERT_EQ (own.size(), 39);
        for (int b = 0; b < own.size(); ++b)
            EXPECT_TRUE (own[b].startsWith ("blk=" + juce::String (b + 1) + " bufCh=2 inEnabled=1 inChans=1 ")) << own[b];
    }
}

TEST (DiagnosticLog, AFullQueueDropsLinesWithoutWaitingAndTheCountIsLoggedLater)
{
    TemporaryHome home;
    constexpr int pushes = 10000;
    int refused = 0;
    {
        // Far more lines at once than the queue holds, just after the writer's thread
        // has looked (it looks again only a poll interval later).
        DiagnosticLogWriter::Queue queue;
        std::this_thread::sleep_for (std::chrono::milliseconds (DiagnosticLogWriter::pollIntervalMs / 4));
        for (int i = 0; i < pushes; ++i)
            refused += queue.push ({ DiagnosticLogWriter::BlockLine::Kind::top, i, 2, true, 1 }) ? 0 : 1;
    } // written now: what the writer's thread had not taken yet, then the count
    ASSERT_GT (refused, 0);

    int written = 0, reported = 0, previous = -1;
    for (const auto& line : logLines (home.folder().getChildFile (".cache/Zorvel_BusDiag.txt")))
    {
        if (line.startsWith ("=== DROPPED === lines="))
        {
            reported += line.fromFirstOccurrenceOf ("=", false, false).fromLastOccurrenceOf ("=", false, false).getIntValue();
            continue;
        }
        const int block = line.fromFirstOccurrenceOf ("blk=", false, false).getIntValue();
        EXPECT_GT (block, previous) << "in the order they were made";
        previous = block;
        ++written;
    }
    EXPECT_EQ (written, pushes - refused);
    EXPECT_EQ (reported, refused);
}

TEST (DiagnosticLogDeathTest, LinesStillQueuedWhenTheProcessExitsAreWritten)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    TemporaryHome home;
    // The child process runs this test afresh, up to the exit; it writes its log's
    // first copy into the parent's folder, which it finds in the environment.
    setenv ("ZORVEL_TEST_LOG_FOLDER", home.folder().getFullPathName().toRawUTF8(), 0);
    EXPECT_EXIT (
        {
            setenv ("XDG_CACHE_HOME", getenv ("ZORVEL_TEST_LOG_FOLDER"), 1);
            auto* neverDestroyed = new DiagnosticLogWriter::Queue();
            // Lines made just after the writer's thread has looked, and so still
            // queued at the exit (it looks again only a poll interval later).
            std::this_thread::sleep_for (std::chrono::milliseconds (DiagnosticLogWriter::pollIntervalMs / 4));
            for (int i = 0; i < 5; ++i)
                neverDestroyed->push ({ DiagnosticLogWriter::BlockLine::Kind::top, i, 2, true, 1 });
            // As a program ends: the framework shut down first (the test environment's
            // own shutdown at the exit then finds nothing left to do).
            juce::shutdownJuce_GUI();
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
    unsetenv ("ZORVEL_TEST_LOG_FOLDER");

    juce::StringArray expected;
    for (int i = 0; i < 5; ++i)
        expected.add ("PB-TOP blk=" + juce::String (i) + " bufCh=2 scEnabled=1 totalIn=1");
    EXPECT_EQ (logLines (home.folder().getChildFile ("Zorvel_BusDiag.txt")), expected);
}
