/*
 * Overrides the two button painting hooks with empty bodies, so none of the base look-and-feel's
 * background or text gets painted.
 */
#include "BurgerMenuButtonLookAndFeel.h"

BurgerMenuButtonLookAndFeel::BurgerMenuButtonLookAndFeel() = default;

BurgerMenuButtonLookAndFeel::~BurgerMenuButtonLookAndFeel() = default;

void BurgerMenuButtonLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool)
{
}

void BurgerMenuButtonLookAndFeel::drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool)
{
}
