#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

/** Command-line options of zorvel-render, parsed and checked before anything is
    read or written, so a bad call fails with one message and no output file. */
struct RenderOptions
{
    juce::File voice, midi, out;
    std::optional<double> sampleRate;     ///< [Hz]; default: the voice file's rate
    int blockSize = 512;                  ///< samples per processBlock call
    int outputChannels = 2;               ///< 1 or 2
    double tailSeconds = -1.0;            ///< rendered after the voice and notes end; < 0: the plug-in's own tail
    std::vector<std::pair<juce::String, juce::String>> parameterSettings; ///< --set ID=VALUE, in order

    /** --automate ID=VALUE@SECONDS: a parameter change at a time of the render. */
    struct Automation
    {
        juce::String id, value;
        double seconds = 0.0;  ///< applied before the block that contains this time
    };
    std::vector<Automation> automations; ///< in the order given
    juce::File preset, stateIn, stateOut;

    /** Parses argv; on failure returns the error message and leaves the options unusable. */
    static std::optional<juce::String> parse (const juce::StringArray& args, RenderOptions& result);

    /** The usage text printed with --help or after an error. */
    static juce::String usage();
};
