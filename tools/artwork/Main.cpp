// zorvel-artwork: draws the faceplate images and writes them as PNG files.
// Usage: zorvel-artwork [resources-folder]   (default: the source tree's resources/)

#include "ArtworkGenerator.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    const juce::File folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                       : juce::File (ZORVEL_RESOURCES_DIR);

    if (! folder.createDirectory())
    {
        std::cerr << "zorvel-artwork: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    ArtworkGenerator generator;

    if (! generator.writeAll (folder))
    {
        std::cerr << "zorvel-artwork: could not write every image into " << folder.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "zorvel-artwork: wrote the faceplate images into " << folder.getFullPathName() << "\n";
    return 0;
}
