/*
 * Defines the text IDs and display names of the plug-in's parameters, a table pointing at the knob
 * IDs, and the function that builds the parameter layout from them. The same ID strings serve the
 * layout and the table, so both refer to a parameter by identical text. The table follows its own
 * order, which differs from the order in which the layout adds its parameters. The preset index is
 * added to the layout by literal ID and has no entry in the table.
 */
#include "Parameters.h"
#include "PluginProcessor.h"

// The ID is the key for looking a parameter up, while the name is only shown. Changing an ID's
// text cuts off what was stored under the old one: a MIDI mapping, for example, keeps the ID and
// is skipped when no parameter answers to it.
const juce::String unisonID { "unison" }, unisonName { "Unison" };
const juce::String waveShapeID { "waveShape" }, waveShapeName { "Wave Shape" };
const juce::String legatoID { "legato" }, legatoName { "Legato" };
const juce::String glideSpeedID { "glideSpeed" }, glideSpeedName { "Glide Speed" };
const juce::String pitchBendID { "pitchBend" }, pitchBendName { "Pitch Bend" };
const juce::String characterID { "character" }, characterName { "Character" };
const juce::String pitchID { "pitch" }, pitchName { "Pitch" };
const juce::String formantID { "formant" }, formantName { "Formant" };
const juce::String gateThresholdID { "gateThreshold" }, gateThresholdName { "Gate Threshold" };
const juce::String micPosID { "micPos" }, micPosName { "Mic Pos" };
const juce::String eqMixID { "eqMix" }, eqMixName { "EQ Mix" };
const juce::String eqGainID { "eqGain" }, eqGainName { "EQ Gain" };
const juce::String eqLopassFreqID { "eqLopassFreq" }, eqLopassFreqName { "EQ Lo-Pass Freq" };
const juce::String eqBellFreqID { "eqBellFreq" }, eqBellFreqName { "EQ Bell Freq" };
const juce::String eqHighpassFreqID { "eqHighpassFreq" }, eqHighpassFreqName { "EQ Hi-Pass Freq" };
const juce::String colorMixID { "colorMix" }, colorMixName { "Color Mix" };
const juce::String colorGainID { "colorGain" }, colorGainName { "Color Gain" };
const juce::String colorTypeID { "colorType" }, colorTypeName { "Color Type" };
const juce::String colorDriveID { "colorDrive" }, colorDriveName { "Color Drive" };
const juce::String colorToneID { "colorTone" }, colorToneName { "Color Tone" };
const juce::String compressMixID { "compressMix" }, compressMixName { "Compress Mix" };
const juce::String compressGainID { "compressGain" }, compressGainName { "Compress Gain" };
const juce::String compressThresholdID { "compressThreshold" }, compressThresholdName { "Compress Threshold" };
const juce::String compressAttackID { "compressAttack" }, compressAttackName { "Compress Attack" };
const juce::String compressReleaseID { "compressRelease" }, compressReleaseName { "Compress Release" };
const juce::String spaceMixID { "spaceMix" }, spaceMixName { "Space Mix" };
const juce::String spaceGainID { "spaceGain" }, spaceGainName { "Space Gain" };
const juce::String spaceTypeID { "spaceType" }, spaceTypeName { "Space Type" };
const juce::String spaceTailID { "spaceTail" }, spaceTailName { "Space Tail" };
const juce::String spaceWidthID { "spaceWidth" }, spaceWidthName { "Space Width" };

// Addresses only, so this table is constant-initialised and safe to read from
// other translation units' static initialisers.
const std::array<const juce::String*, numKnobParameters> knobParameterIDs {
    &eqMixID, &eqGainID, &eqLopassFreqID, &eqBellFreqID, &eqHighpassFreqID,
    &colorMixID, &colorGainID, &colorTypeID, &colorDriveID, &colorToneID,
    &compressMixID, &compressGainID, &compressThresholdID, &compressAttackID, &compressReleaseID,
    &spaceMixID, &spaceGainID, &spaceTypeID, &spaceTailID, &spaceWidthID,
    &unisonID, &waveShapeID, &legatoID, &glideSpeedID, &pitchBendID,
    &characterID, &pitchID, &formantID, &micPosID, &gateThresholdID
};


// Reads the strings above, so it must not run from another file's static initialiser, where they
// may not be constructed yet.
juce::AudioProcessorValueTreeState::ParameterLayout ZQZorvelAudioProcessor::createParameterLayout()
{
    // Holds the parameters in the order added, which becomes their order in the layout; moving a
    // line below changes the parameter's index.
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    const auto addFloat = [&params] (const juce::String& id, const juce::String& name,
                                     float start, float end, float interval, float skew, float defaultValue)
    {
        // The default is given in the range's own units, not as 0 to 1. The 1 beside the ID is the
        // framework's version hint, which Audio Unit builds use when ordering parameters.
        params.push_back (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (start, end, interval, skew), defaultValue));
    };
    const auto addChoice = [&params] (const juce::String& id, const juce::String& name, const juce::StringArray& choices)
    {
        // The final 0 is an index, so the first entry of each list is its default.
        params.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, 0));
    };

    // The value is the entry's index, not its text: "4" is index 2, which a host sees as 2/3. With
    // a fifth entry appended, 2/3 would give 2.67, rounded to index 3, "8", so even appending
    // shifts recorded automation.
    addChoice (unisonID, unisonName, { "1", "2", "4", "8" });
    // An interval of 0 means no snapping; the value is continuous.
    addFloat (waveShapeID, waveShapeName, 0.0f, 1.0f, 0.0f, 1.0f, 0.5f);
    addChoice (legatoID, legatoName, { "Off", "On" });
    // A skew below 1 gives the low end more of the travel: at 0.3 the halfway position gives 500 *
    // 0.5^(1/0.3), about 49.6 instead of 250.
    addFloat (glideSpeedID, glideSpeedName, 0.0f, 500.0f, 0.1f, 0.3f, 0.0f);
    addFloat (pitchBendID, pitchBendName, 1.0f, 24.0f, 1.0f, 1.0f, 2.0f);
    addFloat (characterID, characterName, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    addFloat (pitchID, pitchName, -24.0f, 24.0f, 0.1f, 1.0f, 0.0f);
    addFloat (formantID, formantName, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    addFloat (gateThresholdID, gateThresholdName, -60.0f, 0.0f, 0.1f, 1.0f, -60.0f);
    addFloat (micPosID, micPosName, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f);
    addFloat (eqMixID, eqMixName, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    addFloat (eqGainID, eqGainName, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    // With skew 1 the three frequency ranges are linear: the halfway position is 10010, and the
    // default 800 sits at 780/19980, about 0.04.
    addFloat (eqLopassFreqID, eqLopassFreqName, 20.0f, 20000.0f, 1.0f, 1.0f, 800.0f);
    addFloat (eqBellFreqID, eqBellFreqName, 20.0f, 20000.0f, 1.0f, 1.0f, 1000.0f);
    addFloat (eqHighpassFreqID, eqHighpassFreqName, 20.0f, 20000.0f, 1.0f, 1.0f, 2500.0f);
    addFloat (colorMixID, colorMixName, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    addFloat (colorGainID, colorGainName, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    addChoice (colorTypeID, colorTypeName, { "Tape", "Tube", "Transistor" });
    addFloat (colorDriveID, colorDriveName, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    addFloat (colorToneID, colorToneName, 0.0f, 1.0f, 0.0f, 1.0f, 0.5f);
    addFloat (compressMixID, compressMixName, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    addFloat (compressGainID, compressGainName, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    addFloat (compressThresholdID, compressThresholdName, -40.0f, 0.0f, 0.1f, 1.0f, -18.0f);
    addFloat (compressAttackID, compressAttackName, 1.0f, 100.0f, 0.1f, 1.0f, 10.0f);
    addFloat (compressReleaseID, compressReleaseName, 10.0f, 1000.0f, 1.0f, 1.0f, 100.0f);
    addFloat (spaceMixID, spaceMixName, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    addFloat (spaceGainID, spaceGainName, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f);
    addChoice (spaceTypeID, spaceTypeName, { "Room", "Hall", "Plate" });
    addFloat (spaceTailID, spaceTailName, 0.1f, 5.0f, 0.01f, 1.0f, 1.0f);
    addFloat (spaceWidthID, spaceWidthName, 0.0f, 1.0f, 0.0f, 1.0f, 0.5f);
    // Whole steps from -1 to 499 make 501 values, so index 0 lies at 1/500 of the range. Raising
    // the upper end would move every normalised position but the lowest.
    addFloat ("currentPresetIndex", "Current Preset Index", -1.0f, 499.0f, 1.0f, 1.0f, -1.0f);

    // The layout moves each pointer out of the vector and takes ownership, so params holds only
    // null pointers afterwards.
    return { params.begin(), params.end() };
}
