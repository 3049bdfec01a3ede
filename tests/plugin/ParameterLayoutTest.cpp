/*
 * Pins down the plugin's parameter set as a host and the saved state's tree see it. A table of
 * expected rows is walked by index against the processor's own parameter list, so order, IDs,
 * ranges, defaults and choice texts are checked together. The later tests look parameters up by ID
 * through `apvts` and check knob order, text conversion, snapping and skew. Values pass through
 * JUCE's normalised 0 to 1 form, so expected plain values are compared after converting back.
 */
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// One expected parameter, in plain units rather than normalised ones. For a choice, the range runs
// over the indices, so four texts give 0 to 3 with interval 1, and the default is an index too.
struct ParamRow
{
    const char* id;
    const char* name;
    bool isChoice;
    float start, end, interval, skew, defaultValue;
    // Stays empty for a parameter that is not a choice; its entries must be in index order.
    std::vector<const char*> choices;
};

// Host order, exactly as hosts see the parameters.
const std::vector<ParamRow> table {
    { "unison", "Unison", true, 0, 3, 1, 1, 0, { "1", "2", "4", "8" } },
    { "waveShape", "Wave Shape", false, 0, 1, 0, 1, 0.5f, {} },
    { "legato", "Legato", true, 0, 1, 1, 1, 0, { "Off", "On" } },
    { "glideSpeed", "Glide Speed", false, 0, 500, 0.1f, 0.3f, 0, {} },
    { "pitchBend", "Pitch Bend", false, 1, 24, 1, 1, 2, {} },
    { "character", "Character", false, 0, 1, 0, 1, 0, {} },
    { "pitch", "Pitch", false, -24, 24, 0.1f, 1, 0, {} },
    { "formant", "Formant", false, -12, 12, 0.1f, 1, 0, {} },
    { "gateThreshold", "Gate Threshold", false, -60, 0, 0.1f, 1, -60, {} },
    { "micPos", "Mic Pos", false, 0, 1, 0, 1, 1, {} },
    { "eqMix", "EQ Mix", false, 0, 1, 0, 1, 0, {} },
    { "eqGain", "EQ Gain", false, -12, 12, 0.1f, 1, 0, {} },
    { "eqLopassFreq", "EQ Lo-Pass Freq", false, 20, 20000, 1, 1, 800, {} },
    { "eqBellFreq", "EQ Bell Freq", false, 20, 20000, 1, 1, 1000, {} },
    { "eqHighpassFreq", "EQ Hi-Pass Freq", false, 20, 20000, 1, 1, 2500, {} },
    { "colorMix", "Color Mix", false, 0, 1, 0, 1, 0, {} },
    { "colorGain", "Color Gain", false, -12, 12, 0.1f, 1, 0, {} },
    { "colorType", "Color Type", true, 0, 2, 1, 1, 0, { "Tape", "Tube", "Transistor" } },
    { "colorDrive", "Color Drive", false, 0, 1, 0, 1, 0, {} },
    { "colorTone", "Color Tone", false, 0, 1, 0, 1, 0.5f, {} },
    { "compressMix", "Compress Mix", false, 0, 1, 0, 1, 0, {} },
    { "compressGain", "Compress Gain", false, -12, 12, 0.1f, 1, 0, {} },
    { "compressThreshold", "Compress Threshold", false, -40, 0, 0.1f, 1, -18, {} },
    { "compressAttack", "Compress Attack", false, 1, 100, 0.1f, 1, 10, {} },
    { "compressRelease", "Compress Release", false, 10, 1000, 1, 1, 100, {} },
    { "spaceMix", "Space Mix", false, 0, 1, 0, 1, 0, {} },
    { "spaceGain", "Space Gain", false, -12, 12, 0.1f, 1, 0, {} },
    { "spaceType", "Space Type", true, 0, 2, 1, 1, 0, { "Room", "Hall", "Plate" } },
    { "spaceTail", "Space Tail", false, 0.1f, 5, 0.01f, 1, 1, {} },
    { "spaceWidth", "Space Width", false, 0, 1, 0, 1, 0.5f, {} },
    { "currentPresetIndex", "Current Preset Index", false, -1, 499, 1, 1, -1, {} },
};

// GoogleTest builds a new fixture for each test, so every test starts from a freshly constructed
// processor, and the default checks can't be upset by another test.
class ParameterLayoutTest : public ::testing::Test
{
protected:
    ZQZorvelAudioProcessor processor;
};
} // namespace

TEST_F (ParameterLayoutTest, HostSeesAll31ParametersInOrderWithTheirRanges)
{
    const auto& params = processor.getParameters();
    // Fatal on purpose: the loop below indexes `params` by table row, so a shorter list must stop
    // the test here.
    ASSERT_EQ (params.size(), (int) table.size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE (row.id);
        // The host's list holds base-class pointers; ID, range and plain-value conversion need the
        // ranged type.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getLabel(), juce::String());

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);
        // `getDefaultValue` is normalised, hence the conversion; the raw value on the next line is
        // already plain.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (row.id)->load(), row.defaultValue);

        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
        EXPECT_EQ (choice != nullptr, row.isChoice);
        if (choice != nullptr)
        {
            // Must match before the loop, which takes its bound from the row and indexes the
            // parameter's texts.
            ASSERT_EQ (choice->choices.size(), (int) row.choices.size());
            for (size_t c = 0; c < row.choices.size(); ++c)
                EXPECT_EQ (choice->choices[(int) c], row.choices[c]);
        }
    }
}

TEST_F (ParameterLayoutTest, ControlOrderCoversEveryKnobOnce)
{
    // Differs from the host order: the effect groups come first, `micPos` precedes
    // `gateThreshold`, and `currentPresetIndex` is absent.
    const char* expected[] { "eqMix", "eqGain", "eqLopassFreq", "eqBellFreq", "eqHighpassFreq",
                             "colorMix", "colorGain", "colorType", "colorDrive", "colorTone",
                             "compressMix", "compressGain", "compressThreshold", "compressAttack", "compressRelease",
                             "spaceMix", "spaceGain", "spaceType", "spaceTail", "spaceWidth",
                             "unison", "waveShape", "legato", "glideSpeed", "pitchBend",
                             "character", "pitch", "formant", "micPos", "gateThreshold" };
    for (int i = 0; i < numKnobParameters; ++i)
    {
        EXPECT_EQ (knobParameterID (i), expected[i]);
        EXPECT_NE (processor.apvts.getParameter (knobParameterID (i)), nullptr);
    }
}

TEST_F (ParameterLayoutTest, DefaultTextConversion)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    // Decimals follow the interval: 1 gives none, 0.1 one, 0.01 two, and a continuous range
    // (interval 0) seven. A choice's plain value is its index, so `unison` at 3 reads "8".
    const Case cases[] { { "eqLopassFreq", 800.0f, "800" },
                         { "pitch", 0.0f, "0.0" },
                         { "spaceTail", 1.0f, "1.00" },
                         { "colorType", 1.0f, "Tube" },
                         { "waveShape", 0.5f, "0.5000000" },
                         { "unison", 3.0f, "8" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = processor.apvts.getParameter (c.id);
        EXPECT_EQ (p->getText (p->convertTo0to1 (c.plain), 100), c.text);
    }

    auto* type = processor.apvts.getParameter ("spaceType");
    // "Plate" is index 2 of 0 to 2, so its normalised value is 1, which converts back to 2.
    EXPECT_FLOAT_EQ (type->convertFrom0to1 (type->getValueForText ("Plate")), 2.0f);
}

TEST_F (ParameterLayoutTest, SkewStepAndLimits)
{
    auto* glide = processor.apvts.getParameter ("glideSpeed");
    // Skew 0.3 raises the proportion to 1/0.3: 0.5 becomes about 0.0992, times 500 is 49.6. The
    // inverse below is (100 / 500) to the power 0.3, about 0.617.
    EXPECT_NEAR (glide->convertFrom0to1 (0.5f), 49.6f, 0.05f);
    EXPECT_NEAR (glide->convertTo0to1 (100.0f), 0.617f, 0.001f);

    auto* bend = processor.apvts.getParameter ("pitchBend");
    // Snapping counts whole steps from the range's start: 7.4 lies 6.4 steps above 1, rounds to 6
    // and gives 7.
    EXPECT_FLOAT_EQ (bend->convertFrom0to1 (bend->convertTo0to1 (7.4f)), 7.0f);

    auto* preset = processor.apvts.getParameter ("currentPresetIndex");
    EXPECT_FLOAT_EQ (preset->convertFrom0to1 (1.0f), 499.0f);
    // Steps count from -1 here: 12.6 is 13.6 steps up, which rounds to 14 and gives index 13.
    EXPECT_FLOAT_EQ (preset->convertFrom0to1 (preset->convertTo0to1 (12.6f)), 13.0f);

    auto* tail = processor.apvts.getParameter ("spaceTail");
    EXPECT_FLOAT_EQ (tail->convertFrom0to1 (0.0f), 0.1f);
}

TEST_F (ParameterLayoutTest, StateTypeIsParameters)
{
    EXPECT_EQ (processor.apvts.state.getType().toString(), "PARAMETERS");
    // With no undo manager attached, parameter changes are not recorded as undoable actions.
    EXPECT_EQ (processor.apvts.undoManager, nullptr);
}
