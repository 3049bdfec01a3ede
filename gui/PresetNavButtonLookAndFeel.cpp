/*
 * Keeps a text button unpainted: the background and text hooks are both empty, so neither reaches
 * the base class drawing.
 */
#include "PresetNavButtonLookAndFeel.h"

PresetNavButtonLookAndFeel::PresetNavButtonLookAndFeel() = default;

PresetNavButtonLookAndFeel::~PresetNavButtonLookAndFeel() = default;

void PresetNavButtonLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool)
{
}

void PresetNavButtonLookAndFeel::drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool)
{
}
