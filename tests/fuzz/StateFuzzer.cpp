// Feeds arbitrary bytes to setStateInformation, as a host, a damaged project file
// or another version might, and checks that every parameter stays finite and in
// range and that the state can be saved again.

#include "plugin/PluginProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
ZQZorvelAudioProcessor& processor()
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static ZQZorvelAudioProcessor instance;
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    for (auto* param : p.getParameters())
    {
        const float v = param->getValue();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            std::abort();
    }
    for (auto* raw : { "pitch", "formant", "spaceTail", "eqLopassFreq" })
        if (! std::isfinite (p.apvts.getRawParameterValue (raw)->load()))
            std::abort();

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    if (saved.getSize() < 9)
        std::abort();
    return 0;
}
