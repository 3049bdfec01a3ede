/*
 * Keeps a text button unpainted by overriding both the background and the text hook with empty
 * bodies that ignore every argument.
 */
#include "PresetSaveButtonLookAndFeel.h"

PresetSaveButtonLookAndFeel::PresetSaveButtonLookAndFeel() = default;

PresetSaveButtonLookAndFeel::~PresetSaveButtonLookAndFeel() = default;

void PresetSaveButtonLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool)
{
}

void PresetSaveButtonLookAndFeel::drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool)
{
}
