/*
 * Points the process's HOME at a new folder on construction, then restores the environment and
 * deletes the folder on destruction.
 */
#include "TemporaryHome.h"

#include <cstdlib>

TemporaryHome::TemporaryHome()
    : home (juce::File::createTempFile ("zorvel-home")),
      previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {})),
      previousCache (juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {}))
{
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CACHE_HOME");
}

TemporaryHome::~TemporaryHome()
{
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    // A cache variable that was unset before simply stays unset.
    if (previousCache.isNotEmpty())
        setenv ("XDG_CACHE_HOME", previousCache.toRawUTF8(), 1);
    home.deleteRecursively();
}
