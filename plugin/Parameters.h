#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Parameter ID and display-name strings of the 30 knob parameters. The IDs are
// what hosts store automation and state against, so they never change.
// "currentPresetIndex" has no globals: it is written as a literal where used.

extern const juce::String unisonID, unisonName;
extern const juce::String waveShapeID, waveShapeName;
extern const juce::String legatoID, legatoName;
extern const juce::String glideSpeedID, glideSpeedName;
extern const juce::String pitchBendID, pitchBendName;
extern const juce::String characterID, characterName;
extern const juce::String pitchID, pitchName;
extern const juce::String formantID, formantName;
extern const juce::String gateThresholdID, gateThresholdName;
extern const juce::String micPosID, micPosName;
extern const juce::String eqMixID, eqMixName;
extern const juce::String eqGainID, eqGainName;
extern const juce::String eqLopassFreqID, eqLopassFreqName;
extern const juce::String eqBellFreqID, eqBellFreqName;
extern const juce::String eqHighpassFreqID, eqHighpassFreqName;
extern const juce::String colorMixID, colorMixName;
extern const juce::String colorGainID, colorGainName;
extern const juce::String colorTypeID, colorTypeName;
extern const juce::String colorDriveID, colorDriveName;
extern const juce::String colorToneID, colorToneName;
extern const juce::String compressMixID, compressMixName;
extern const juce::String compressGainID, compressGainName;
extern const juce::String compressThresholdID, compressThresholdName;
extern const juce::String compressAttackID, compressAttackName;
extern const juce::String compressReleaseID, compressReleaseName;
extern const juce::String spaceMixID, spaceMixName;
extern const juce::String spaceGainID, spaceGainName;
extern const juce::String spaceTypeID, spaceTypeName;
extern const juce::String spaceTailID, spaceTailName;
extern const juce::String spaceWidthID, spaceWidthName;

/** Number of knob parameters (everything but "currentPresetIndex"). */
constexpr int numKnobParameters = 30;

/** The knob parameters in control order: 0-19 the four insert effects (EQ, colour,
    compressor, space; five each), 20-29 the synthesizer and voice section. Sliders,
    value labels, the animation timer and the faceplate tables all index by this. */
extern const std::array<const juce::String*, numKnobParameters> knobParameterIDs;

/** The ID of the knob at a control index (0..29). */
inline const juce::String& knobParameterID (int controlIndex) { return *knobParameterIDs[(size_t) controlIndex]; }
