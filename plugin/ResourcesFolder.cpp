/*
 * Probes the disk anew on each call and keeps no state; the overload without arguments passes the
 * running binary's path to the one that searches.
 */
#include "ResourcesFolder.h"

juce::File findResourcesFolder (const juce::File& programFile)
{
    const auto programFolder = programFile.getParentDirectory();
    const auto besideProgramFolder = programFolder.getParentDirectory().getChildFile ("Resources");

    if (besideProgramFolder.isDirectory())
        return besideProgramFolder;

    const auto insideProgramFolder = programFolder.getChildFile ("Resources");

    if (insideProgramFolder.isDirectory())
        return insideProgramFolder;

    // Last resort, returned without checking for any resources in it, so callers must test for the
    // files they need.
    return programFolder;
}

juce::File findResourcesFolder()
{
    return findResourcesFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}
