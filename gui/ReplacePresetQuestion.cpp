/*
 * Builds a two-button alert and routes the keys that reach it to one of its buttons or on to the
 * base class. The constructor looks up the Cancel button that keyPressed later clicks.
 */
#include "ReplacePresetQuestion.h"

ReplacePresetQuestion::ReplacePresetQuestion (const juce::File& target, int replaceAnswer, juce::Component* owner)
    : juce::AlertWindow ("Replace Preset?", target.getFileName() + " already exists. Do you want to replace it?",
                         juce::MessageBoxIconType::QuestionIcon, owner)
{
    addButton ("Replace", replaceAnswer);
    addButton ("Cancel", 0);
    // The buttons are found by their text, which must stay equal to the text given to addButton,
    // because keyPressed dereferences cancel.
    for (auto* child : getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            const bool isCancel = button->getButtonText() == "Cancel";
            button->setExplicitFocusOrder (isCancel ? 1 : 2);
            if (isCancel)
                cancel = button;
        }
    }
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
}

bool ReplacePresetQuestion::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::escapeKey))
    {
        cancel->triggerClick();
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::spaceKey))
    {
        // The focus may lie in another window, so space presses only a button inside this
        // question.
        if (auto* focused = dynamic_cast<juce::Button*> (getCurrentlyFocusedComponent()); focused != nullptr && isParentOf (focused))
        {
            focused->triggerClick();
            return true;
        }
    }

    return juce::AlertWindow::keyPressed (key);
}
