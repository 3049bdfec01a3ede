#pragma once

#include <juce_core/juce_core.h>

/** Points HOME (and the XDG folders) at a fresh temporary folder for the
    lifetime of the object, so tests never touch the real user's files. */
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    /** The temporary home folder. */
    const juce::File& folder() const { return home; }

private:
    juce::File home;
    juce::String previousHome, previousCache;
};
