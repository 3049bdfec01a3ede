#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/MidiLearnManager.h"

#include <functional>
#include <memory>

/** The MIDI-learn dialogue laid over the whole plug-in window: it dims the
    window and shows a panel with the prompt for the manager's learn state
    (1: move a controller, 2: click a knob, 3: the mapping made), with "Cancel"
    while waiting and "OK" once mapped; both end learning. While the manager
    waits for a control, a click on a knob outside the panel binds the
    handed-over controller to that knob's parameter. Message thread only.

    The window owns the overlay (std::unique_ptr<juce::Component>); show()
    creates it and routes the manager's learn-state changes to it, and
    refreshHeldOverlay() is the refresh that deletes it once learning ends. */
class MidiLearnOverlay : public juce::Component
{
public:
    /** Window point to the parameter ID of the knob there, "" for none. */
    using PointToParamID = std::function<juce::String (juce::Point<int>)>;
    /** Parameter ID to its display name, "" for none. */
    using ParamIDToName = std::function<juce::String (const juce::String&)>;

    /** Builds the overlay on the manager; the functions are moved in. */
    MidiLearnOverlay (MidiLearnManager& manager, PointToParamID pointToParamID, ParamIDToName paramIDToName);
    /** Leaves the manager's learn state as it is. */
    ~MidiLearnOverlay() override;

    /** In learn state 2, a click outside the panel on a knob maps the learned controller to it. */
    void mouseDown (const juce::MouseEvent&) override;
    /** Dimmer, panel and the prompt of the current learn state. */
    void paint (juce::Graphics&) override;
    /** Places the OK and Cancel buttons at the bottom centre of the panel. */
    void resized() override;

    /** Shows "OK" in learn state 3 and "Cancel" in states 1 and 2, then lays out and repaints. */
    void refresh();

    /** The prompt for the manager's current learn state ("" in state 0). */
    juce::String getPromptText() const;

    /** The panel for an overlay of width x height: 55 % wide (360..640), 6 % down,
        18 % high (120..200), centred horizontally. */
    static juce::Rectangle<int> panelBoundsFor (int width, int height);
    /** The area the prompt is fitted into, inside the panel and above the buttons. */
    static juce::Rectangle<int> textBoundsFor (int width, int height);
    /** The place both buttons share: 110 x 30, centred, 44 px above the panel's bottom. */
    static juce::Rectangle<int> buttonBoundsFor (int width, int height);

    /** Ends learning; visible in learn state 3. */
    juce::TextButton& getOkButton() noexcept { return okButton; }
    /** Ends learning; visible in learn states 1 and 2. */
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }

    /** Starts learning on the manager and lays a new overlay over the whole of
        window, replacing (and deleting) the one in holder. The manager's
        onLearnStateChanged then posts refreshHeldOverlay for this overlay to the
        message thread; the posted call reaches it through a safe pointer and does
        nothing once it is gone. holder must be a member of window; the window must
        clear manager.onLearnStateChanged before it is destroyed. */
    static void show (juce::Component& window, std::unique_ptr<juce::Component>& holder, MidiLearnManager& manager,
                      PointToParamID pointToParamID, ParamIDToName paramIDToName);

    /** The refresh after a learn-state change: nothing if holder holds no overlay;
        in learn state 0 the overlay is deleted, otherwise refreshed. */
    static void refreshHeldOverlay (std::unique_ptr<juce::Component>& holder, MidiLearnManager& manager);

private:
    juce::Rectangle<int> panelBounds() const;

    MidiLearnManager& manager;
    PointToParamID pointToParamID;
    ParamIDToName paramIDToName;
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };
    juce::Font promptFont { 18.0f, juce::Font::plain };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnOverlay)
};
