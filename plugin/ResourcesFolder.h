#pragma once

#include <juce_core/juce_core.h>

/** The folder holding the bundle's resources (faceplate images, factory presets),
    found from a program file: "Resources" beside the folder that holds the program
    (a bundle's Contents/Resources next to Contents/MacOS) if that is a folder, else a
    "Resources" folder inside the program's own folder, else the program's folder. */
juce::File findResourcesFolder (const juce::File& programFile);

/** findResourcesFolder for the running plug-in's own executable file. */
juce::File findResourcesFolder();
