#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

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
