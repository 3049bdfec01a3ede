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

    const auto peakDb = juce::Decibels::gainToDecibels (renderer.getOutputPeak(), -200.0f);
    const auto peakText = (peakDb > 0.0f ? "+" : "") + juce::String (peakDb, 1) + " dBFS";

    std::cout << "latency: " << renderer.getReportedLatency() << " samples\n"
              << "real-time factor: " << juce::String (renderer.getRealTimeFactor(), 1) << "x\n"
              << "peak: " << peakText << "\n"
              << "wrote " << options.out.getFullPathName() << std::endl;

    // The float file keeps the overs, but a fixed-point export or a host's output would clip them.
    if (renderer.getOutputPeak() > 1.0f)
        std::cerr << "warning: the output peaks at " << peakText << ", above full scale: it clips once converted to a fixed-point file or played by a host" << std::endl;
    return 0;
}
