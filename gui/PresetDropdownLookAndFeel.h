#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Look-and-feel of the preset dropdown and of every popup menu of the preset
    bar (the dropdown's list and the burger menu). The faceplate draws the
    dropdown's light field, so the box shows only its text, in black; menus are
    white with a black outline and black text. Text heights follow the window
    scale, never below a legible minimum. Message thread only. */
class PresetDropdownLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Sets scale to 1. */
    PresetDropdownLookAndFeel();
    /** Nothing to release. */
    ~PresetDropdownLookAndFeel() override;

    /** White fill with a black one-pixel outline inside the menu's bounds. */
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    /** A grey one-pixel separator, or black left-justified text over a light blue highlight;
        ticks, arrows, shortcuts and icons are not drawn. */
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    /** Draws nothing: no box and no arrow over the faceplate art. */
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    /** Places the text 5 px in from the sides and 14 % of the box height down, black, at getBoxFontHeight(). */
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** Text height in the box [px]: 12 x scale, at least minimumBoxFontHeight. */
    float getBoxFontHeight() const noexcept;
    /** Text height of menu items [px]: 12 x scale, at least minimumMenuFontHeight. */
    float getMenuFontHeight() const noexcept;

    /** Smallest box text [px]: the box shrinks with the window to 11 px at 480 x 270, whose label is 9 px high. */
    static constexpr float minimumBoxFontHeight = 9.0f;
    /** Smallest menu text [px]: menu rows keep their height at every window size, so the text need not shrink below this. */
    static constexpr float minimumMenuFontHeight = 11.0f;

    /** Window scale, min (width / 1152, height / 648), written by the editor's resized. */
    float scale = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetDropdownLookAndFeel)
};
