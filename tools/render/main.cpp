// zorvel-render: the project's offline host. Plays a voice WAV and a MIDI file
// through the plug-in's processor block by block and writes the output WAV.

#include "OfflineRenderer.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << RenderOptions::usage() << std::endl;
        return 0;
    }

    RenderOptions options;
    if (auto error = RenderOptions::parse (args, options))
    {
        std::cerr << "zorvel-render: " << *error << "\n" << RenderOptions::usage() << std::endl;
        return 2;
    }

    OfflineRenderer renderer (options);
    if (auto error = renderer.run(); error.isNotEmpty())
    {
        std::cerr << "zorvel-render: " << error << std::endl;
        return 1;
    }

    std::cout << "latency: " << renderer.getReportedLatency() << " samples\n"
              << "real-time factor: " << juce::String (renderer.getRealTimeFactor(), 1) << "x\n"
              << "wrote " << options.out.getFullPathName() << std::endl;
    return 0;
}
