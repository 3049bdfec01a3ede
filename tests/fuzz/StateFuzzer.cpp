// Feeds arbitrary bytes to setStateInformation, as a host, a damaged project file
// or another version might, and checks that every parameter stays finite and in
// range and that the state can be saved again.

#include "plugin/PluginProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
ZQZorvelAudioProcessor* instance = nullptr;

// The fuzzer ends the process with exit(). Function statics would then be destroyed
// after the framework's own shutdown lists (made while the processor was built), and
// the framework's shutdown would free those lists a second time: tear down in an
// exit handler registered after the processor exists, which runs before them.
void tearDown()
{
    delete instance;
    instance = nullptr;
    delete juceInitialiser;
    juceInitialiser = nullptr;
}

ZQZorvelAudioProcessor& processor()
{
    if (instance == nullptr)
    {
        juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
        instance = new ZQZorvelAudioProcessor();
        std::atexit (tearDown);
    }
    return *instance;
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
