#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

class ZQZorvelAudioProcessor;

/** Knows the current preset, lists the factory presets in the bundle's "Presets"
    folder, applies presets to the processor's parameters and reads and writes user
    preset files (".zorv"). One per editor window; message thread only. */
class PresetManager
{
public:
    /** A factory preset: its name (the file name without extension) and file name. */
    struct FactoryPreset
    {
        juce::String name;
        juce::String fileName;
    };

    /** Builds the factory list from the resources folder (the bundle's, unless one
        is given) and makes sure the user preset folder exists. */
    explicit PresetManager (ZQZorvelAudioProcessor& processor, juce::File resourcesFolder = {});

    /** The bundle's resources folder (faceplate images, "Presets"). */
    juce::File getResourcesFolder() const;

    /** Applies a preset's values: the root element's attributes (factory form) and
        "PARAM" children (the form user presets are saved in). Null does nothing. */
    void loadPresetFromXml (std::unique_ptr<juce::XmlElement> xml);
    /** Every parameter to its default; name "Default", index -1. */
    void loadDefaultPreset();
    /** Loads factory preset number index; an index out of range or a bad file changes nothing. */
    void loadFactoryPreset (int index);
    /** Loads a user preset file (".zorv"); a bad file changes nothing. */
    void loadPresetFromFile (const juce::File& file);
    /** Writes the parameter tree as a user preset file, to presetFileFor (file).
        A failure (no name, a folder that cannot be written, a full disk) changes nothing
        and returns the reason, in words for the user. */
    juce::Result savePresetToFile (const juce::File& file);
    /** The file savePresetToFile writes for a chosen file: a name that ends in ".zorv", in
        any case, keeps what precedes it and ends in ".zorv" as written here ("Voice.ZORV"
        is Voice.zorv); any other name gets ".zorv" appended. */
    static juce::File presetFileFor (const juce::File& chosen);
    /** Steps through the defaults and the factory list (Next wraps to the defaults). */
    void loadNextPreset();
    /** Steps back towards the defaults and stays there. */
    void loadPreviousPreset();
    /** The names of the factory presets, in list order. */
    juce::StringArray getFactoryPresetNames() const;

    /** The factory presets in sorted order. */
    const std::vector<FactoryPreset>& getFactoryPresets() const { return factoryPresets; }

    /** The name the preset dropdown shows. */
    juce::String currentName { "Default" };
    /** Index of the current factory preset; -1 for the defaults or a user file. */
    int currentIndex = -1;
    /** Where the load and save choosers open. */
    juce::File userPresetFolder;

private:
    void applyValue (juce::RangedAudioParameter& parameter, double plainValue);
    void setCurrentPresetIndexParameter (int index);
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;
    static bool hasPresetRoot (const juce::XmlElement& xml);

    ZQZorvelAudioProcessor& processor;
    juce::File resourcesFolderOverride;
    std::vector<FactoryPreset> factoryPresets;
};
