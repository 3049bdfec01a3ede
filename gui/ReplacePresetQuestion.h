#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The "Replace Preset?" question, asked before a preset file is saved over.

    Cancel, the answer that loses nothing, is its default: first in its keyboard
    order, so that it holds the focus whenever the focus enters the question, and
    the answer to Return and Escape wherever the focus is, except that a focused
    button answers Return itself. Tab goes round the two buttons only, and Return or
    space presses the one that holds the focus, so Replace by keyboard is a
    deliberate choice.

    Neither key is a button shortcut: the framework presses a shortcut's button when
    its key is let go, whichever button has the focus, so a Return meant for a
    focused Replace would answer Cancel as well, first or second depending on how
    long the key was held. Message thread. */
class ReplacePresetQuestion final : public juce::AlertWindow
{
public:
    /** Asks about `target` by its file name; "Replace" answers replaceAnswer, "Cancel" 0. */
    ReplacePresetQuestion (const juce::File& target, int replaceAnswer, juce::Component* owner);

    /** Return and Escape answer Cancel unless a focused button takes them; space presses
        the focused button. */
    bool keyPressed (const juce::KeyPress& key) override;

private:
    juce::TextButton* cancel = nullptr;
};
