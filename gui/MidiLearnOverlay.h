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
    handed-over controller to that knob's parameter. The panel lies in an area
    the window gives, one that holds no control, so that it hides no knob and
    every knob can be touched at every window size. Message thread only.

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
    /** The part of the window, in window coordinates, where the panel may lie
        (no control there) for the window's current layout; none: the whole overlay. */
    using PanelArea = std::function<juce::Rectangle<int>()>;

    /** Builds the overlay on the manager; the functions are moved in. */
    MidiLearnOverlay (MidiLearnManager& manager, PointToParamID pointToParamID, ParamIDToName paramIDToName,
                      PanelArea panelArea = {});
    /** Leaves the manager's learn state as it is. */
    ~MidiLearnOverlay() override;

    /** In learn state 2, a click on a knob (outside the panel) maps the learned controller to it. */
    void mouseDown (const juce::MouseEvent&) override;
    /** Dimmer, panel and the prompt of the current learn state. */
    void paint (juce::Graphics&) override;
    /** Places the OK and Cancel buttons at the bottom centre of the panel. */
    void resized() override;

    /** Shows "OK" in learn state 3 and "Cancel" in states 1 and 2, then lays out and repaints. */
    void refresh();

    /** The prompt for the manager's current learn state ("" in state 0). */
    juce::String getPromptText() const;

    /** The panel of an overlay of width x height: 55 % of the width (360..640) and
        18 % of the height (120..200), each at most the area's size, centred in area. */
    static juce::Rectangle<int> panelBoundsFor (juce::Rectangle<int> area, int width, int height);
    /** The area the prompt is fitted into, inside the panel and above the buttons. */
    static juce::Rectangle<int> textBoundsFor (juce::Rectangle<int> panel);
    /** The place both buttons share: 110 x 30, centred, 44 px above the panel's bottom. */
    static juce::Rectangle<int> buttonBoundsFor (juce::Rectangle<int> panel);

    /** The panel as this overlay shows it now, in overlay (= window) coordinates. */
    juce::Rectangle<int> getPanelBounds() const;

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
                      PointToParamID pointToParamID, ParamIDToName paramIDToName, PanelArea panelArea = {});

    /** The refresh after a learn-state change: nothing if holder holds no overlay;
        in learn state 0 the overlay is deleted, otherwise refreshed. */
    static void refreshHeldOverlay (std::unique_ptr<juce::Component>& holder, MidiLearnManager& manager);

private:
    MidiLearnManager& manager;
    PointToParamID pointToParamID;
    ParamIDToName paramIDToName;
    PanelArea panelArea;
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };
    juce::Font promptFont { 18.0f, juce::Font::plain };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnOverlay)
};
