/*
 * Checks what a host can ask of a processor that has never been prepared: fixed answers, default
 * buses and the layouts it accepts. Each test builds its own processor and no audio is processed,
 * so no test depends on another's state or order.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// List order becomes bus index. An empty list means no bus at all, whereas a list holding
// Set::disabled() means one bus with zero channels; the table below tests both.
juce::AudioProcessor::BusesLayout layout (std::vector<Set> inputs, std::vector<Set> outputs)
{
    juce::AudioProcessor::BusesLayout l;
    for (auto& s : inputs)
        l.inputBuses.add (s);
    for (auto& s : outputs)
        l.outputBuses.add (s);
    return l;
}
} // namespace

TEST (ProcessorFrame, FixedAnswers)
{
    ZQZorvelAudioProcessor p;
    EXPECT_EQ (p.getName(), "Zorvel Daviru Talkbox Revuduvi");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 5.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Index 3 is past the single program, so the selection must stay at 0.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (7), juce::String());
    // Renaming is ignored even for the valid index 0: the name stays empty.
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getProgramName (0), juce::String());
}

TEST (ProcessorFrame, BusesAreStereoInputAndOutput)
{
    ZQZorvelAudioProcessor p;
    // The counts are asserted, not just expected, because the lines below dereference bus 0 of
    // each direction.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
}

TEST (ProcessorFrame, BusLayouts)
{
    ZQZorvelAudioProcessor p;
    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    // The output must be mono or stereo; the input may also be disabled or absent, and its width
    // need not match the output's.
    const Case cases[] {
        { "stereo in, stereo out", layout ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono in, mono out", layout ({ Set::mono() }, { Set::mono() }), true },
        { "mono in, stereo out", layout ({ Set::mono() }, { Set::stereo() }), true },
        { "stereo in, mono out", layout ({ Set::stereo() }, { Set::mono() }), true },
        { "disabled in, stereo out", layout ({ Set::disabled() }, { Set::stereo() }), true },
        { "no input bus, mono out", layout ({}, { Set::mono() }), true },
        { "5.1 out", layout ({ Set::stereo() }, { Set::create5point1() }), false },
        { "disabled out", layout ({ Set::stereo() }, { Set::disabled() }), false },
        { "no output bus", layout ({ Set::stereo() }, {}), false },
        { "three-channel input", layout ({ Set::createLCR() }, { Set::stereo() }), false },
    };
    // The query leaves the processor's own layout alone, so one instance serves every row.
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST (ProcessorFrame, DestroyingAnUnpreparedProcessorIsClean)
{
    auto p = std::make_unique<ZQZorvelAudioProcessor>();
    // This is the unique_ptr's reset, which runs the destructor without a prior prepareToPlay;
    // only a crash or a sanitizer report can fail the test.
    p.reset();
    SUCCEED();
}
