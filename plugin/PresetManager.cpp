#include "PresetManager.h"

#include "PluginProcessor.h"
#include "ResourcesFolder.h"
#include "SafeXml.h"

namespace
{
const juce::String presetIndexID { "currentPresetIndex" };

bool hasPresetExtension (const juce::File& file) { return file.getFileExtension().equalsIgnoreCase (".zorv"); }

// Full paths compared character by character with both characters folded to
// upper case, the same order on every platform (the framework's own file order
// and wildcards are case-sensitive on Linux).
bool pathLess (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().toUpperCase().compare (b.getFullPathName().toUpperCase()) < 0;
}

// The framework's rule for a property read as a number: leading text that is a
// number, else 0 (NaN beyond a double's range, which keeps the parameter's value).
double readNumber (const juce::var& value) { return readXmlNumber (value.toString()); }
} // namespace

PresetManager::PresetManager (ZQZorvelAudioProcessor& p, juce::File resourcesFolder)
    : processor (p), resourcesFolderOverride (std::move (resourcesFolder))
{
    const auto presets = getResourcesFolder().getChildFile ("Presets");
    if (presets.isDirectory())
    {
        juce::Array<juce::File> files;
        for (const auto& entry : juce::RangedDirectoryIterator (presets, false, "*", juce::File::findFiles))
            if (hasPresetExtension (entry.getFile()))
                files.add (entry.getFile());
        std::sort (files.begin(), files.end(), pathLess);
        for (const auto& f : files)
            factoryPresets.push_back ({ f.getFileNameWithoutExtension(), f.getFileName() });
    }

    userPresetFolder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ZQ Zorvel Presets");
    if (! userPresetFolder.exists())
        userPresetFolder.createDirectory();
}

juce::File PresetManager::getResourcesFolder() const
{
    return resourcesFolderOverride != juce::File() ? resourcesFolderOverride : findResourcesFolder();
}

juce::RangedAudioParameter* PresetManager::findParameter (const juce::String& id) const
{
    return processor.apvts.getParameter (id);
}

bool PresetManager::hasPresetRoot (const juce::XmlElement& xml)
{
    return xml.getTagName().equalsIgnoreCase ("PARAMETERS");
}

void PresetManager::applyValue (juce::RangedAudioParameter& parameter, double plainValue)
{
    // NaN or infinity would pass the range clamp unchanged: such values are skipped.
    if (! std::isfinite (plainValue))
        return;
    parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) plainValue));
}

void PresetManager::setCurrentPresetIndexParameter (int index)
{
    if (auto* p = findParameter (presetIndexID))
        p->setValueNotifyingHost (p->convertTo0to1 ((float) juce::jmin (index, 499)));
}

void PresetManager::loadPresetFromXml (std::unique_ptr<juce::XmlElement> xml)
{
    if (xml == nullptr)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i).toString();
        if (name == presetIndexID)
            continue;
        if (auto* param = findParameter (name))
            applyValue (*param, readNumber (tree.getProperty (tree.getPropertyName (i))));
    }

    // User presets are saved as the parameter tree, with "PARAM" children.
    for (const auto& child : tree)
    {
        if (! child.hasType ("PARAM") || ! child.hasProperty ("value"))
            continue;
        const auto id = child["id"].toString();
        if (id == presetIndexID)
            continue;
        if (auto* param = findParameter (id))
            applyValue (*param, readNumber (child["value"]));
    }

    processor.updateParameters();
}

void PresetManager::loadDefaultPreset()
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            applyValue (*ranged, (double) ranged->convertFrom0to1 (ranged->getDefaultValue()));

    setCurrentPresetIndexParameter (-1);
    processor.updateParameters();
    currentName = "Default";
    currentIndex = -1;
}

void PresetManager::loadFactoryPreset (int index)
{
    if (index < 0 || index >= (int) factoryPresets.size())
        return;

    const auto file = getResourcesFolder().getChildFile ("Presets").getChildFile (factoryPresets[(size_t) index].fileName);
    if (! file.existsAsFile())
        return;

    auto xml = parseUtf8XmlFile (file);
    if (xml == nullptr || ! hasPresetRoot (*xml))
        return;

    loadPresetFromXml (std::move (xml));
    currentName = factoryPresets[(size_t) index].name;
    currentIndex = index;
    setCurrentPresetIndexParameter (index);
}

void PresetManager::loadPresetFromFile (const juce::File& file)
{
    if (! hasPresetExtension (file) || ! file.existsAsFile())
        return;

    auto xml = parseUtf8XmlFile (file);
    if (xml == nullptr || ! hasPresetRoot (*xml))
        return;

    loadPresetFromXml (std::move (xml));
    currentName = file.getFileNameWithoutExtension();
    currentIndex = -1;
    userPresetFolder = file.getParentDirectory();
    setCurrentPresetIndexParameter (-1);
}

juce::File PresetManager::presetFileFor (const juce::File& chosen)
{
    // A typed name without the extension gets it appended, never its last
    // "suffix" replaced: "My.Voice" must not overwrite an unrelated "My.zorv".
    // The extension typed in another case is the same extension: kept as typed, it
    // would make a second preset named Voice beside Voice.zorv, unasked, where file
    // names are case-sensitive, and replace Voice.zorv unasked where they are not.
    const auto name = chosen.getFileName();
    return chosen.getSiblingFile ((hasPresetExtension (chosen) ? name.dropLastCharacters (5) : name) + ".zorv");
}

juce::Result PresetManager::savePresetToFile (const juce::File& file)
{
    const auto target = presetFileFor (file);
    // The name is what precedes the extension; the framework would call all of ".zorv" a name.
    const auto name = target.getFileName().dropLastCharacters (5);
    const auto folder = target.getParentDirectory();

    if (name.trim().isEmpty())
        return juce::Result::fail ("A preset needs a name: \"" + target.getFileName() + "\" has none.");

    const auto failure = [&] (const juce::String& reason)
    {
        return juce::Result::fail ("The preset \"" + name + "\" could not be saved in " + folder.getFullPathName() + ": "
                                   + reason + ".");
    };

    // The framework would replace an empty folder of that name with the file.
    if (target.isDirectory())
        return failure ("a folder named \"" + target.getFileName() + "\" is in the way");

    // A host thread saving the plug-in state rewrites the tree's MIDI mappings
    // under the mapping lock; the copy is taken under the same lock.
    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock lock (processor.midiLearnManager.getMappingLock());
        xml = processor.apvts.copyState().createXml();
    }
    if (xml == nullptr)
        return failure ("its settings could not be turned into text");

    juce::TemporaryFile temp (target);
    juce::int64 length = 0;
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (! out.openedOk())
            return failure (out.getStatus().getErrorMessage());
        xml->writeTo (out, juce::XmlElement::TextFormat());
        out.flush();
        if (out.getStatus().failed())
            return failure (out.getStatus().getErrorMessage());
        length = out.getPosition();
    }

    // A short write (a full disk, a file size limit) leaves the stream's status clean:
    // only the size of what reached the file tells.
    const auto written = temp.getFile().getSize();
    if (written != length)
        return failure ("only " + juce::String (written) + " of " + juce::String (length)
                        + " bytes could be written (is the disk full?)");

    if (! temp.overwriteTargetFileWithTemporary())
        return failure ("the file \"" + target.getFileName() + "\" could not be replaced");

    currentName = name;
    currentIndex = -1;
    userPresetFolder = folder;
    setCurrentPresetIndexParameter (-1);
    return juce::Result::ok();
}

void PresetManager::loadNextPreset()
{
    const int n = (int) factoryPresets.size();
    if (currentIndex < 0)
    {
        if (n > 0)
            loadFactoryPreset (0);
    }
    else if (currentIndex + 1 < n)
        loadFactoryPreset (currentIndex + 1);
    else
        loadDefaultPreset();
}

void PresetManager::loadPreviousPreset()
{
    if (currentIndex <= 0)
        loadDefaultPreset();
    else
        loadFactoryPreset (currentIndex - 1);
}

juce::StringArray PresetManager::getFactoryPresetNames() const
{
    juce::StringArray names;
    for (const auto& p : factoryPresets)
        names.add (p.name);
    return names;
}
