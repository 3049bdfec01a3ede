#pragma once

#include "FaceplateLayout.h"
#include "FaceplateRenderer.h"
#include "KnobLabel.h"
#include "BurgerMenuButtonLookAndFeel.h"
#include "PresetDropdownLookAndFeel.h"
#include "PresetNavButtonLookAndFeel.h"
#include "PresetSaveButtonLookAndFeel.h"
#include "SynthVocalKnobLAF.h"

#include "plugin/PluginProcessor.h"
#include "plugin/PresetManager.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The plug-in window: the faceplate letterboxed into a 1920 x 1080 design space,
    30 rotary sliders over the knob parameters with their value labels, the preset
    bar, and a 33 ms timer that animates the knobs, the mouth and the LEDs.
    Message thread only; the processor's level meters are read with atomic loads. */
class ZQZorvelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     private juce::Timer,
                                     private juce::AudioProcessorValueTreeState::Listener,
                                     public juce::Slider::Listener
{
public:
    /** Number of knob controls (0-19 effect knobs drawn by the faceplate, 20-29 vector knobs). */
    static constexpr int numControls = 30;
    /** Width of the design space, in design pixels. */
    static constexpr float designWidth = (float) FaceplateLayout::designWidth;
    /** Height of the design space, in design pixels. */
    static constexpr float designHeight = (float) FaceplateLayout::designHeight;
    /** Animation timer period in milliseconds. */
    static constexpr int timerPeriodMs = 33;

    /** Builds the whole window for the processor and its parameter tree, at 1152 x 648. */
    ZQZorvelAudioProcessorEditor (ZQZorvelAudioProcessor& p, juce::AudioProcessorValueTreeState& vts);
    /** Stops the timer, drops the MIDI-learn hook and overlay, detaches the look-and-feels. */
    ~ZQZorvelAudioProcessorEditor() override;

    /** Black, then the faceplate, LEDs, effect knob frames and mouth frame inside the clip. */
    void paint (juce::Graphics& g) override;
    /** Letterboxes the design space into the window and places every control and rectangle. */
    void resized() override;
    /** Mouth frame from the talkbox level, LED opacity from the output level, knob frames from values. */
    void timerCallback() override;
    /** Moves a dragged effect knob's frame at once (sliders 0-19). */
    void sliderValueChanged (juce::Slider* slider) override;

    /** Takes the faceplate images, builds sliders, attachments and labels, wires the preset bar. */
    void initializeControls();
    /** Gives the preset bar its look-and-feels, cursors, handlers and items, and adds it. */
    void setupTaskbar();
    /** The burger menu's items, in the preset list's look-and-feel. */
    juce::PopupMenu createBurgerMenu();
    /** Where and how the burger menu opens: under the menu button, 25-pixel items. */
    juce::PopupMenu::Options burgerMenuOptions();
    /** Opens the burger menu under the menu button. */
    void showBurgerMenuDropdown();
    /** Saves a user preset through a file chooser. */
    void onPresetSaveClicked();
    /** Acts on a new selection in the preset list. */
    void onPresetDropdownChanged();
    /** Loads a user preset through a file chooser. */
    void loadCustomPreset();
    /** Sets every parameter back to its default. */
    void resetAllParameters();
    /** Arms the MIDI learn manager and shows the learn overlay. */
    void startMidiLearn();
    /** The burger menu's action for an item id (0: dismissed); only while showing. */
    void runMenuAction (int id);
    /** The load chooser's step: loads the chosen ".zorv" file, or shows the current name again. */
    void applyLoadChoice (const juce::File& result);
    /** The save chooser's step: saves to the chosen file (".zorv" appended when missing,
        written in lower case when typed otherwise), after asking whether to replace it when
        that file exists already. */
    void applySaveChoice (const juce::File& result);
    /** Asks in an alert whether to replace an existing preset file: "Replace" saves to it,
        "Cancel" leaves it as it is. Cancel holds the keyboard focus and answers Return and
        Escape; Replace answers a click, or Return or space once Tab has moved the focus to it. */
    void askToReplace (const juce::File& target);
    /** Saves the preset to this ".zorv" file and shows its name; a save that fails tells the
        user why in an alert. Only while showing. */
    void savePreset (const juce::File& target);

    /** The manual's page, which ships in the bundle's resources folder. */
    juce::File getManualFile() const;
    /** Opens the manual's page (the menu's Manual), or its help section (Help); a
        missing page is reported in an alert instead. */
    void openManual (bool atHelpSection);
    /** Shows an alert with a title, a message and "OK" inside this window, in front of
        every control until OK (or Escape) removes it; it replaces an alert already shown. */
    void showAlert (const juce::String& title, const juce::String& message);

    /** The answer of the replace question's "Replace" button ("Cancel" answers 0). */
    static constexpr int replaceAnswer = 1;
    /** The anchor of the manual's help section. */
    static constexpr const char* manualHelpAnchor = "help";

    /** The processor's parameter tree. */
    juce::AudioProcessorValueTreeState& apvts;
    /** The processor: image cache, level meters, MIDI learn manager. */
    ZQZorvelAudioProcessor& processor;
    /** Set as the last step of initializeControls; until then paint, resized and the timer do little. */
    bool controlsInitialised = false;
    /** The MIDI-learn overlay while learning is shown. */
    std::unique_ptr<juce::Component> midiLearnOverlay;
    /** This window's preset state: factory list, current name and index, user preset folder. */
    std::unique_ptr<PresetManager> presetManager;
    /** Opens the menu. */
    juce::TextButton burgerButton;
    /** Saves a user preset. */
    juce::TextButton saveButton;
    /** Preset list and current preset name. */
    juce::ComboBox presetDropdown;
    /** Previous preset. */
    juce::TextButton prevButton;
    /** Next preset. */
    juce::TextButton nextButton;
    /** Opening size of the window, where the look-and-feel scale is 1. */
    juce::Point<float> baseSize { 1152.0f, 648.0f };
    /** Look-and-feel of sliders 20-29. */
    SynthVocalKnobLAF synthKnobLAF;
    /** This window's images (shared with the processor's cache), rectangles, frames and LED opacity. */
    FaceplateRenderer faceplate;
    /** Knob rectangles in window coordinates, by control index. */
    juce::Rectangle<float> sliderBounds[numControls];
    /** Last LED brightness step shown (0-64), -1 before the first timer tick. */
    int lastLedStep = -1;
    /** The letterboxed design area inside the window. */
    juce::Rectangle<float> layoutArea;
    /** One rotary slider per control index; each carries its parameter ID as component ID. */
    juce::Slider sliders[numControls];
    /** Binds slider i to parameter i. */
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments[numControls];
    /** Value label of knob i. */
    std::unique_ptr<KnobLabel> knobLabels[numControls];
    /** Look-and-feel of the menu button. */
    std::unique_ptr<BurgerMenuButtonLookAndFeel> burgerLAF;
    /** Look-and-feel of the save button. */
    std::unique_ptr<PresetSaveButtonLookAndFeel> saveLAF;
    /** Look-and-feel of the preset list and of the burger popup menu. */
    std::unique_ptr<PresetDropdownLookAndFeel> dropdownLAF;
    /** Look-and-feel shared by the previous and next buttons. */
    std::unique_ptr<PresetNavButtonLookAndFeel> navLAF;
    /** Opens a page of the manual; the system's browser by default. A test replaces it
        to see the address without starting a browser. */
    std::function<void (const juce::URL&)> openPage = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };
    /** The alert shown inside the window, if any (last member: it goes first). */
    std::unique_ptr<juce::AlertWindow> alert;

private:
    /** Opens an asynchronous ".zorv" chooser in the user preset folder; its result reaches step
        on the message thread if this window still exists. */
    void launchPresetChooser (const juce::String& title, int mode, void (ZQZorvelAudioProcessorEditor::*step) (const juce::File&));
    /** Shows a built alert inside this window, in front of every control, replacing one shown
        already; its button's answer reaches onAnswer on the message thread if this window
        still exists. */
    void presentAlert (std::unique_ptr<juce::AlertWindow> window, std::function<void (ZQZorvelAudioProcessorEditor&, int)> onAnswer);
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void showPresetFromHostState();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZQZorvelAudioProcessorEditor)
};
