/*
 * Exercises the preset manager against real files: listing and loading factory presets, stepping
 * through them, and loading and saving user presets. A fixture supplies a temporary home, a bundle
 * folder and a processor, and tests that need factory files write them before they build the
 * manager. Results are read from the parameters and from the manager's current name, index and
 * user folder, which must all stay put when a load or save fails. The failing saves rely on POSIX
 * permissions, resource limits and signals.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/PresetManager.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// The order of the members matters: both folders are derived from home, so it must be constructed
// first, and it is destroyed last, after the processor.
class Presets : public ::testing::Test
{
protected:
    TemporaryHome home;
    juce::File resources = home.folder().getChildFile ("Bundle/Resources");
    juce::File presets = resources.getChildFile ("Presets");
    ZQZorvelAudioProcessor processor;

    // Makes the factory folder before the test body runs, so that writePreset has a place to write
    // to.
    void SetUp() override { presets.createDirectory(); }

    void writePreset (const juce::String& fileName, const juce::String& text)
    {
        presets.getChildFile (fileName).replaceWithText (text);
    }

    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
    void setPlain (const char* id, float v)
    {
        auto* p = processor.apvts.getParameter (id);
        // The host call expects the 0 to 1 form, so the plain value is converted through the
        // parameter's range.
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
};
} // namespace

// The list takes the extension in either case and includes names with a leading dot, but neither
// other file types nor files in subfolders.
TEST_F (Presets, FactoryListIsSortedIgnoringCaseAndTakesOnlyDirectZorvFiles)
{
    for (auto name : { "Bass.zorv", "Bass 2.zorv", "alpha.zorv", "notes.txt", ".hidden.zorv", "Loud.ZORV" })
        writePreset (name, "<PARAMETERS/>");
    presets.getChildFile ("sub").createDirectory();
    presets.getChildFile ("sub/deep.zorv").replaceWithText ("<PARAMETERS/>");

    PresetManager manager (processor, resources);
    // Sorting works on the full file names and the extension is cut off afterwards. That is why
    // "Bass 2" stands before "Bass": in the files a space is compared with a dot, and the space is
    // lower.
    EXPECT_EQ (manager.getFactoryPresetNames().joinIntoString ("|"), ".hidden|alpha|Bass 2|Bass|Loud");
    // Nothing in the test made this folder; it is there once the manager has been built.
    EXPECT_TRUE (home.folder().getChildFile ("Documents/ZQ Zorvel Presets").isDirectory());
    EXPECT_EQ (manager.userPresetFolder, home.folder().getChildFile ("Documents/ZQ Zorvel Presets"));
}

// One file mixes values as attributes of the root with a PARAM child, and both forms are read. The
// unknown name is skipped without spoiling the rest.
TEST_F (Presets, FactoryValuesAreClampedSnappedAndFiltered)
{
    writePreset ("a.zorv", "<parameters eqLopassFreq=\"50000\" glideSpeed=\"12.34\" eqBellFreq=\"abc\" colorType=\"2\""
                           " currentPresetIndex=\"7\" noSuchParam=\"3\" eqGain=\"nan\" pitch=\"inf\" eqMix=\"0.5E99999999999\">"
                           "<PARAM id=\"formant\" value=\"5\"/></parameters>");
    // The three parameters that get unusable numbers start at values of their own, to show that
    // they are kept and not reset.
    setPlain ("eqGain", 4.0f);
    setPlain ("pitch", 2.0f);
    setPlain ("eqMix", 0.25f);
    PresetManager manager (processor, resources);
    manager.loadFactoryPreset (0);

    // 50000 lies above the range and is limited to its top.
    EXPECT_FLOAT_EQ (plain ("eqLopassFreq"), 20000.0f);
    // 12.34 is moved to the nearest step of the range, which is 0.1 wide here.
    EXPECT_FLOAT_EQ (plain ("glideSpeed"), 12.3f);
    EXPECT_FLOAT_EQ (plain ("eqBellFreq"), 20.0f) << "text that is not a number reads 0, the range limits it";
    EXPECT_FLOAT_EQ (plain ("colorType"), 2.0f);
    EXPECT_FLOAT_EQ (plain ("eqGain"), 4.0f) << "NaN never reaches a parameter";
    EXPECT_FLOAT_EQ (plain ("pitch"), 2.0f) << "infinity never reaches a parameter";
    EXPECT_FLOAT_EQ (plain ("eqMix"), 0.25f) << "a number beyond a double never reaches a parameter";
    EXPECT_FLOAT_EQ (plain ("formant"), 5.0f);
    // The 7 in the file is not used. The parameter follows the position in the list, which is 0
    // for the only preset.
    EXPECT_FLOAT_EQ (plain ("currentPresetIndex"), 0.0f);
    EXPECT_EQ (manager.currentName, "a");
    EXPECT_EQ (manager.currentIndex, 0);
}

TEST_F (Presets, BadFactoryFilesChangeNothing)
{
    writePreset ("a.zorv", "<PRESET eqGain=\"5\"/>");
    writePreset ("b.zorv", "not xml at all");
    writePreset ("c.zorv", "<PARAMETERS eqGain=\"6\"/>");
    PresetManager manager (processor, resources);
    // Takes in both sides of the list, -1 and 3, and the two broken files at 0 and 1. The good one
    // at index 2 is left out until the end of the loop.
    for (int index : { -1, 0, 1, 3 })
        manager.loadFactoryPreset (index);
    EXPECT_FLOAT_EQ (plain ("eqGain"), 0.0f);
    // The index is still -1, the value that stands for the defaults, so failed loads do not move
    // the position.
    EXPECT_EQ (manager.currentIndex, -1);

    manager.loadFactoryPreset (2);
    EXPECT_FLOAT_EQ (plain ("eqGain"), 6.0f);
    presets.getChildFile ("a.zorv").deleteFile();
    manager.loadPreviousPreset(); // aims at index 1, a broken file
    // A step that hits a broken file does not go on to the next one; the position stays at 2,
    // where the last good load put it.
    EXPECT_EQ (manager.currentIndex, 2);
}

TEST_F (Presets, SteppingWrapsThroughTheDefaults)
{
    // Each file gets a gain that tells it apart: a holds 1, b holds 2 and c holds 3.
    for (auto name : { "a.zorv", "b.zorv", "c.zorv" })
        writePreset (name, juce::String ("<PARAMETERS eqGain=\"") + juce::String ((int) name[0] - 'a' + 1) + "\"/>");
    PresetManager manager (processor, resources);

    std::vector<int> visited;
    for (int i = 0; i < 5; ++i)
    {
        manager.loadNextPreset();
        visited.push_back (manager.currentIndex);
    }
    // Going forward, the defaults at -1 come between the last preset and the first, so the fourth
    // step from the start resets and the fifth begins again at 0.
    EXPECT_EQ (visited, (std::vector<int> { 0, 1, 2, -1, 0 }));
    EXPECT_FLOAT_EQ (plain ("eqGain"), 1.0f);

    // The position is 0 at this point, and two steps take it to the last preset, where the walk
    // back starts.
    manager.loadNextPreset();
    manager.loadNextPreset(); // index 2
    visited.clear();
    for (int i = 0; i < 4; ++i)
    {
        manager.loadPreviousPreset();
        visited.push_back (manager.currentIndex);
    }
    // Going back does not wrap: once at -1, a further step stays there and does not jump to the
    // last preset.
    EXPECT_EQ (visited, (std::vector<int> { 1, 0, -1, -1 }));
    EXPECT_EQ (manager.currentName, "Default");
    EXPECT_FLOAT_EQ (plain ("eqGain"), 0.0f);
}

TEST_F (Presets, DefaultsResetEveryParameter)
{
    // Random values move the parameters away from their defaults, so the reset has something to
    // undo.
    juce::Random random (3);
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (random.nextFloat());
    PresetManager manager (processor, resources);
    manager.loadDefaultPreset();
    for (auto* p : processor.getParameters())
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (50);
}

TEST_F (Presets, SaveThenLoadRoundTripsEveryParameter)
{
    juce::Random random (11);
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (random.nextFloat());
    // Taken before the save, because saving itself sets the preset index parameter.
    std::vector<float> saved;
    for (auto* p : processor.getParameters())
        saved.push_back (p->getValue());

    PresetManager manager (processor, resources);
    const auto folder = home.folder().getChildFile ("Mine");
    folder.createDirectory();
    // The part after the dot in "My.Voice" belongs to the name. It is not replaced as an
    // extension, so the file becomes My.Voice.zorv.
    EXPECT_TRUE (manager.savePresetToFile (folder.getChildFile ("My.Voice")).wasOk());
    const auto written = folder.getChildFile ("My.Voice.zorv");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_EQ (manager.currentName, "My.Voice");
    // A successful save makes its folder the user folder.
    EXPECT_EQ (manager.userPresetFolder, folder);
    // A user preset has no place in the factory list, and -1 says so.
    EXPECT_FLOAT_EQ (plain ("currentPresetIndex"), -1.0f);
    const auto text = written.loadFileAsString();
    // Preset files have line breaks, written as carriage return and line feed, unlike the single
    // line of the plugin state.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS>"));
    EXPECT_TRUE (text.endsWith ("</PARAMETERS>\r\n"));

    // Without this reset the parameters would still hold the saved values, and the load could do
    // nothing and pass.
    manager.loadDefaultPreset();
    manager.loadPresetFromFile (written);
    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        // Left out of the comparison: its saved entry is the random value from before the save,
        // while saving and loading a user file both leave it at -1.
        if (processor.getParameters()[i]->getName (50) == "Current Preset Index")
            continue;
        EXPECT_FLOAT_EQ (processor.getParameters()[i]->getValue(), saved[(size_t) i]) << i;
    }
    EXPECT_EQ (manager.currentName, "My.Voice");
    EXPECT_EQ (manager.currentIndex, -1);
}

TEST_F (Presets, ASavedFileEndsInZorvInLowerCaseWhicheverCaseTheExtensionWasTypedIn)
{
    PresetManager manager (processor, resources);
    const auto folder = home.folder().getChildFile ("Typed");
    folder.createDirectory();
    // Lists folders as well as files, so anything left over beside the preset would show in the
    // result. The sort respects case.
    const auto filesInFolder = [&folder]
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        names.sort (false);
        return names.joinIntoString (", ");
    };

    // What the user typed, the file name that must result, and the preset name the manager must
    // then show.
    struct Case
    {
        const char* typed;
        const char* written;
        const char* name;
    };
    // Only one ending is taken off and put back in lower case, so "Voice.zorv.ZORV" keeps its
    // inner .zorv as part of the name. Endings that merely resemble it, such as .zorvs and .ZOR,
    // count as part of the name and get .zorv added.
    const Case cases[] = {
        { "Voice", "Voice.zorv", "Voice" },
        { "Voice.zorv", "Voice.zorv", "Voice" },
        { "Voice.ZORV", "Voice.zorv", "Voice" },
        { "Voice.Zorv", "Voice.zorv", "Voice" },
        { "VOICE.ZORV", "VOICE.zorv", "VOICE" },
        { "Voice.zorv.ZORV", "Voice.zorv.zorv", "Voice.zorv" },
        { "Voice.zorvs", "Voice.zorvs.zorv", "Voice.zorvs" },
        { "Voice.ZOR", "Voice.ZOR.zorv", "Voice.ZOR" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const auto chosen = folder.getChildFile (c.typed);
        // Compares the paths as text, since comparing juce::File objects ignores case on some
        // platforms, and case is the point here.
        EXPECT_EQ (PresetManager::presetFileFor (chosen).getFullPathName(), folder.getChildFile (c.written).getFullPathName());
        ASSERT_TRUE (manager.savePresetToFile (chosen).wasOk());
        EXPECT_EQ (filesInFolder(), juce::String (c.written));
        EXPECT_EQ (manager.currentName, juce::String (c.name));
        // Empties the folder after each case, so that the listing above holds the file of the
        // current case alone.
        ASSERT_TRUE (folder.deleteRecursively() && folder.createDirectory());
    }

    // The same name in capitals replaces the preset; it makes no second file beside it.
    const auto existing = folder.getChildFile ("Voice.zorv");
    // The old content gives the value as an attribute of the root, while a save writes PARAM
    // elements, so the last check can tell new content from old.
    ASSERT_TRUE (existing.replaceWithText ("<PARAMETERS glideSpeed=\"5\"/>"));
    ASSERT_TRUE (manager.savePresetToFile (folder.getChildFile ("Voice.ZORV")).wasOk());
    EXPECT_EQ (filesInFolder(), juce::String ("Voice.zorv"));
    EXPECT_TRUE (existing.loadFileAsString().contains ("<PARAM id=\"glideSpeed\""));
}

TEST_F (Presets, UserFilesThatDoNotQualifyChangeNothing)
{
    PresetManager manager (processor, resources);
    // A load that fails must not take over the folder it was pointed at, so the folder is noted
    // before any attempt.
    const auto before = manager.userPresetFolder;
    const auto folder = home.folder().getChildFile ("Other");
    folder.createDirectory();
    folder.getChildFile ("x.txt").replaceWithText ("<PARAMETERS eqGain=\"5\"/>");
    folder.getChildFile ("y.zorv").replaceWithText ("<WRONG eqGain=\"5\"/>");
    folder.getChildFile ("z.zorv").replaceWithText ("garbage");
    // Each file fails for its own reason: a valid preset with another extension, a wrong root,
    // text that is not XML, and a file that does not exist.
    for (auto name : { "x.txt", "y.zorv", "z.zorv", "missing.zorv" })
        manager.loadPresetFromFile (folder.getChildFile (name));
    EXPECT_FLOAT_EQ (plain ("eqGain"), 0.0f);
    EXPECT_EQ (manager.userPresetFolder, before);
    EXPECT_EQ (manager.currentName, "Default");
}

TEST_F (Presets, FilesThatAreNotPresetsLeaveEveryParameterAsItWas)
{
    juce::Random random (5);
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (random.nextFloat());
    // Notes the values read back after setting, not the random numbers themselves, since a range
    // with steps may have moved them.
    std::vector<float> before;
    for (auto* p : processor.getParameters())
        before.push_back (p->getValue());

    const auto folder = home.folder().getChildFile ("Bad");
    folder.createDirectory();
    // An array and not a pointer, so that sizeof gives the byte count; the 1 taken off is the
    // terminator. The byte c3 needs a continuation byte after it and 28 is not one, and ff never
    // occurs in UTF-8.
    const char invalidUtf8[] = "<PARAMETERS eqGain=\"5\" name=\"\xc3\x28\xff\"/>";
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty.zorv", juce::MemoryBlock() },
        { "text.zorv", juce::MemoryBlock ("just words", 10) },
        { "truncated.zorv", juce::MemoryBlock ("<PARAMETERS eqGain=\"5\"", 23) },
        { "wrongroot.zorv", juce::MemoryBlock ("<PRESET eqGain=\"5\"/>", 21) },
        { "instruction.zorv", juce::MemoryBlock ("<PARAMETERS eqGain=\"5\"><?x?> y</PARAMETERS>", 43) },
        { "utf8.zorv", juce::MemoryBlock (invalidUtf8, sizeof (invalidUtf8) - 1) },
    };
    PresetManager manager (processor, resources);
    for (const auto& [name, bytes] : cases)
    {
        // Puts the values back before each file, so a file that does change something cannot make
        // the cases after it fail.
        for (int i = 0; i < processor.getParameters().size(); ++i)
            processor.getParameters()[i]->setValueNotifyingHost (before[(size_t) i]);
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        manager.loadPresetFromFile (file);
        for (int i = 0; i < processor.getParameters().size(); ++i)
            EXPECT_EQ (processor.getParameters()[i]->getValue(), before[(size_t) i]) << name << ", parameter " << i;
    }
}

TEST_F (Presets, IndexAbove499IsStoredAs499)
{
    // The four digits with leading zeros make the sorted order the same as the numeric one, so
    // index 600 is p0600, the last of the 601 files.
    for (int i = 0; i < 601; ++i)
        writePreset (juce::String::formatted ("p%04d.zorv", i), "<PARAMETERS/>");
    PresetManager manager (processor, resources);
    manager.loadFactoryPreset (600);
    // The manager keeps the true index and only the parameter stops at 499, so stepping must go by
    // the manager's index.
    EXPECT_EQ (manager.currentIndex, 600);
    EXPECT_FLOAT_EQ (plain ("currentPresetIndex"), 499.0f);
}

namespace
{
// Runs a step while no file of this process may grow beyond a few hundred bytes: a
// write then stops short, as on a full disk, for root as well.
void withFileSizeLimit (const std::function<void()>& step)
{
    rlimit before {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &before), 0);
    auto limited = before;
    // Only the soft limit is lowered. The hard limit stays, because a process without privileges
    // could not raise that one again afterwards.
    limited.rlim_cur = 300;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return short or with an error, so it has to be ignored before the limit applies.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
    step();
    // Undone in reverse order: the limit goes first, so that the old handler is not back while the
    // limit still holds.
    setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, previousHandler);
}
} // namespace

// A failed save must give a message that names the cause, and must leave the name, the index, the
// user folder, the parameter and the disk as they were.
TEST_F (Presets, FailedSavesSayWhyAndChangeNothing)
{
    writePreset ("a.zorv", "<PARAMETERS eqGain=\"3\"/>");
    PresetManager manager (processor, resources);
    // Loading a factory preset gives the manager a name and an index other than those of the
    // defaults, so a failure that fell back to the defaults would be noticed.
    manager.loadFactoryPreset (0);
    const auto startFolder = manager.userPresetFolder;

    const auto folder = home.folder().getChildFile ("Saves");
    folder.createDirectory();
    const auto plainFile = folder.getChildFile ("notes.txt");
    plainFile.replaceWithText ("not a folder");
    // A folder with the very name the save would use, so the target exists but cannot be replaced
    // by a file.
    folder.getChildFile ("Taken.zorv").createDirectory();
    const auto kept = folder.getChildFile ("Kept.zorv");
    kept.replaceWithText ("the preset saved before");

    const auto readOnly = home.folder().getChildFile ("ReadOnly");
    readOnly.createDirectory();
    readOnly.setReadOnly (true);
    // Root writes into a read-only folder; the case counts only where the folder refuses.
    const bool readOnlyRefuses = access (readOnly.getFullPathName().toRawUTF8(), W_OK) != 0;

    struct Case
    {
        const char* what;
        juce::File file;
        const char* reason; // part of the message
        bool applies = true;
    };
    // The reasons come from two sources: some are the system's own error texts, such as "Not a
    // directory", others are the manager's wording. The 300 letters exceed the 255 bytes that
    // common file systems allow for a name. A folder that does not exist is reported and not
    // created.
    const Case cases[] = {
        { "parent is a file", plainFile.getChildFile ("Voice"), "Not a directory" },
        { "folder missing", folder.getChildFile ("gone/Voice"), "No such file or directory" },
        { "name too long", folder.getChildFile (juce::String::repeatedString ("x", 300)), "File name too long" },
        { "no name", folder.getChildFile (".zorv"), "needs a name" },
        { "no name, the extension in capitals", folder.getChildFile (".ZORV"), "needs a name" },
        { "blank name", folder.getChildFile ("   .zorv"), "needs a name" },
        { "folder in the way", folder.getChildFile ("Taken"), "folder named \"Taken.zorv\" is in the way" },
        { "read-only folder", readOnly.getChildFile ("Voice"), "Permission denied", readOnlyRefuses },
    };

    const auto expectNothingChanged = [&]
    {
        EXPECT_EQ (manager.currentName, "a");
        EXPECT_EQ (manager.currentIndex, 0);
        EXPECT_EQ (manager.userPresetFolder, startFolder);
        EXPECT_FLOAT_EQ (plain ("currentPresetIndex"), 0.0f);
        // The three are notes.txt, Taken.zorv and Kept.zorv. Since the count takes in everything
        // in the folder, a partly written file would raise it.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3) << "a temporary file was left behind";
        EXPECT_EQ (readOnly.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (! c.applies)
            continue;
        const auto result = manager.savePresetToFile (c.file);
        // Fatal, since a save that worked has no message to check and has already moved the name
        // and the folder.
        ASSERT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        expectNothingChanged();
    }
    if (! readOnlyRefuses)
        std::cout << "note: this user can write into a read-only folder (root); that case was not run\n";

    // A full disk: the write stops short, the stream reports nothing, the size does.
    {
        SCOPED_TRACE ("disk full");
        // Starts as a success, so the assertion below also fails if the step never ran.
        juce::Result result = juce::Result::ok();
        withFileSizeLimit ([&] { result = manager.savePresetToFile (kept); });
        ASSERT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("\"Kept\" could not be saved in " + folder.getFullPathName()))
            << result.getErrorMessage();
        // The 300 is the soft limit set in withFileSizeLimit, so the two numbers have to change
        // together.
        EXPECT_TRUE (result.getErrorMessage().contains ("only 300 of ")) << result.getErrorMessage();
        // The old preset survives a write that broke off, so the new content must not go straight
        // into the existing file.
        EXPECT_EQ (kept.loadFileAsString(), "the preset saved before");
        expectNothingChanged();
    }

    // The same manager saves once the place is fit.
    EXPECT_TRUE (manager.savePresetToFile (kept).wasOk());
    // The name changes only now, which shows that the earlier failures left the manager able to
    // save.
    EXPECT_EQ (manager.currentName, "Kept");
    EXPECT_TRUE (kept.loadFileAsString().contains ("<PARAMETERS>"));
    readOnly.setReadOnly (false);
}
