/*
 * Drives the plug-in's processor block by block, as a host does, and makes the test signals fed to
 * it. The constructor fixes the bus layout. prepare must run before render, because it hands the
 * processor its rate and largest block. Parameters set in between or between renders stay in
 * force, since every call works on the same processor. The signal makers are static and touch no
 * processor.
 */
#include "ProcessorHarness.h"

ProcessorHarness::ProcessorHarness (int inputChannels, int outputChannels) : inputs (inputChannels), outputs (outputChannels)
{
    // Starts from the present layout, so buses other than the first input and output keep theirs.
    // Zero channels disable a bus, one is mono, and more than one is stereo.
    auto layout = processor.getBusesLayout();
    const auto setFor = [] (int n)
    {
        return n == 0 ? juce::AudioChannelSet::disabled() : n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };
    layout.getChannelSet (true, 0) = setFor (inputChannels);
    layout.getChannelSet (false, 0) = setFor (outputChannels);
    processor.setBusesLayout (layout);
}

void ProcessorHarness::prepare (double rate, int maximumBlock)
{
    sampleRate = rate;
    // Comes first, so that the processor's own getSampleRate and getBlockSize already answer
    // correctly inside prepareToPlay.
    processor.setRateAndBufferSizeDetails (rate, maximumBlock);
    processor.prepareToPlay (rate, maximumBlock);
}

void ProcessorHarness::set (const juce::String& id, float plainValue)
{
    // The id must be that of an existing parameter, as the pointer is used unchecked.
    auto* p = processor.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

juce::AudioBuffer<float> ProcessorHarness::render (const std::vector<float>& voice, const juce::MidiBuffer& midi, int blockSize)
{
    const int total = (int) voice.size();
    // Input and output share one buffer in processBlock, so it needs the larger of the two channel
    // counts.
    const int channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> out (processor.getTotalNumOutputChannels(), total);
    juce::AudioBuffer<float> io (channels, blockSize);
    juce::MidiBuffer blockMidi;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = juce::jmin (blockSize, total - pos);
        io.setSize (channels, n, false, false, true);
        io.clear();
        for (int c = 0; c < processor.getTotalNumInputChannels(); ++c)
            io.copyFrom (c, 0, voice.data() + pos, n);
        blockMidi.clear();
        // Moves events to block time: with blocks of 512, one at sample 700 lands at 188 of the
        // second block.
        blockMidi.addEvents (midi, pos, n, -pos);
        processor.processBlock (io, blockMidi);
        for (int c = 0; c < out.getNumChannels(); ++c)
            out.copyFrom (c, pos, io, c, 0, n);
    }
    return out;
}

std::vector<float> ProcessorHarness::sine (double frequencyHz, float amplitude, int numSamples, double rate)
{
    std::vector<float> s ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequencyHz * i / rate);
    return s;
}

std::vector<float> ProcessorHarness::vowel (double f0, int numSamples, double rate)
{
    // /a/-like formants; two-pole resonators driven by a pulse train.
    const double formants[] { 730.0, 1090.0, 2440.0 };
    const double bandwidths[] { 80.0, 90.0, 120.0 };
    std::vector<double> sum ((size_t) numSamples, 0.0);
    // Whole samples only, so the pitch is rounded: 196 Hz at 48 kHz gives 245 samples, or 195.9
    // Hz.
    const int period = (int) std::round (rate / f0);
    for (int k = 0; k < 3; ++k)
    {
        const double r = std::exp (-juce::MathConstants<double>::pi * bandwidths[k] / rate);
        const double a1 = 2.0 * r * std::cos (juce::MathConstants<double>::twoPi * formants[k] / rate), a2 = -r * r;
        double y1 = 0.0, y2 = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = (i % period == 0) ? 1.0 : 0.0;
            const double y = x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            sum[(size_t) i] += y / (k + 1);
        }
    }
    // Starts above zero to keep the division below defined. The result peaks at 0.5.
    double peak = 1.0e-9;
    for (auto v : sum)
        peak = std::max (peak, std::abs (v));
    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = (float) (0.5 * sum[(size_t) i] / peak);
    return out;
}

void ProcessorHarness::learnController (MidiLearnManager& learn, int controller, const juce::String& parameterID)
{
    learn.startLearning();
    juce::MidiBuffer cc;
    cc.addEvent (juce::MidiMessage::controllerEvent (1, controller, 0), 0);
    learn.processMidi (cc);
    learn.runTimerCallbackNow();
    learn.mapLearnedController (parameterID);
}
