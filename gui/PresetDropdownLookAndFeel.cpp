/*
 * Paints popup menus and places the text of a combo box whose own frame is left blank. Both text
 * heights come from one helper that multiplies a base height by the public scale field, each with
 * its own minimum. The field is read afresh at every call, so menu items follow a new scale on
 * their next paint, while the box label keeps its font until positionComboBoxText runs again.
 */
#include "PresetDropdownLookAndFeel.h"

namespace
{
const juce::Colour separatorColour { 0xff808080 };
// Alpha 0x4c is 76 of 255, about 30 %, so the white menu background shows through.
const juce::Colour highlightColour = juce::Colour (0xffadd8e6).withAlpha ((juce::uint8) 0x4c);
constexpr float baseFontHeight = 12.0f;
constexpr int textInset = 5;

// At scale 0.5 the product is 6, so the box gets its 9 and the menu its 11; at 1.5 both get 18.
float scaledFontHeight (float scale, float minimum) noexcept
{
    const float scaled = baseFontHeight * scale;
    // A NaN scale compares false and falls back to the minimum.
    return scaled > minimum ? scaled : minimum;
}
} // namespace

PresetDropdownLookAndFeel::PresetDropdownLookAndFeel() = default;

PresetDropdownLookAndFeel::~PresetDropdownLookAndFeel() = default;

float PresetDropdownLookAndFeel::getBoxFontHeight() const noexcept
{
    return scaledFontHeight (scale, minimumBoxFontHeight);
}

float PresetDropdownLookAndFeel::getMenuFontHeight() const noexcept
{
    return scaledFontHeight (scale, minimumMenuFontHeight);
}

void PresetDropdownLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    g.drawRect (0, 0, width, height, 1);
}

void PresetDropdownLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                   bool isSeparator, bool, bool isHighlighted, bool, bool,
                                                   const juce::String& text, const juce::String&,
                                                   const juce::Drawable*, const juce::Colour*)
{
    if (isSeparator)
    {
        const int y = area.getY() + area.getHeight() / 2;
        const int left = area.getX() + 2;
        const int right = area.getX() + area.getWidth() - 2;

        if (right > left)
        {
            g.setColour (separatorColour);
            g.fillRect (left, y, right - left, 1);
        }
        return;
    }

    if (isHighlighted)
    {
        g.setColour (highlightColour);
        g.fillRect (area);
    }

    // The trim already takes one inset off the width, so the width is set anew from the whole
    // area: 100 px at x = 0 gives text from 5 to 95.
    const auto textArea = area.withTrimmedLeft (textInset)
                              .withWidth (juce::jmax (0, area.getWidth() - 2 * textInset));
    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (getMenuFontHeight()));
    g.drawText (text, textArea, juce::Justification::centredLeft, true);
}

void PresetDropdownLookAndFeel::drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&)
{
}

void PresetDropdownLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // A 20 px box gives 2.8, rounded to 3, which leaves a label 17 px high.
    const int top = juce::roundToInt (0.14f * (float) box.getHeight());
    label.setBounds (textInset, top,
                     juce::jmax (0, box.getWidth() - 2 * textInset),
                     juce::jmax (0, box.getHeight() - top));
    label.setFont (juce::Font (getBoxFontHeight()));
    label.setColour (juce::Label::textColourId, juce::Colours::black);
    label.setJustificationType (juce::Justification::centredLeft);
}
