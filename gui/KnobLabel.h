#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/** The value readout of one knob: shows the parameter's value with its unit while the
    pointer is over the knob or the label, or the knob is pressed, and takes a typed
    value (with or without its unit) after a double click. Once shown, it stays while
    the pointer crosses the gap between knob and label, so it can be reached.

    Text and visibility change on the message thread only. Parameter notifications may
    arrive on any thread (host automation on the audio thread included); off the message
    thread they only leave the value for showPendingValue, which the window's timer
    calls, so the notifying thread allocates nothing, takes no lock and posts nothing. */
class KnobLabel : public juce::Component,
                  private juce::Label::Listener,
                  private juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Placement codes relative to the knob. */
    enum Placement
    {
        above = 0,
        below = 1,
        left = 2,
        right = 3
    };

    /** A hidden label for paramID, showing its current value. The suffix (""
        for choices, "%", " Hz", " dB", " ms", " s", " st", " st+-") selects the
        formatting and parsing rules; placement is one of the codes above. */
    KnobLabel (juce::AudioProcessorValueTreeState& apvts, const juce::String& paramID,
               const juce::String& suffix, int placement);
    /** Stops listening to the parameter and to the knob. */
    ~KnobLabel() override;

    /** Follows the knob's own mouse events (once; a second call adds nothing), and the
        pointer's moves over the knob's parent, which hold the label up between knob and
        label. The knob and its parent must outlive the label. */
    void attachToKnob (juce::Slider& knob);

    /** Shows a plain (not normalised) parameter value by the suffix's rules. */
    void updateLabelText (float value);

    /** Shows the last value that arrived from another thread, if one did and no value
        is being typed. Message thread: the window's timer calls it. */
    void showPendingValue();

    /** Where the label stays up once shown, in the knob's parent's coordinates: the knob,
        the label and the gap between them, as wide as the knob (or as high, beside it). */
    static juce::RectangleList<int> hoverArea (juce::Rectangle<int> knob, juce::Rectangle<int> label, int placement);

    /** The text a plain value reads as with this suffix ("" for choices); choice names come from the parameter. */
    static juce::String formatValue (float value, const juce::String& suffix);

    /** Parses typed text into a plain value for this suffix before range limiting:
        trailing unit letters are dropped, "kHz" multiplies by 1000, "ms" in a " s"
        label divides by 1000, "%" labels divide by 100. False when no finite number
        leads the text. */
    static bool parseTypedValue (const juce::String& text, const juce::String& suffix, float& plainValue);

    /** Where a label with this placement code goes next to a knob's rectangle (empty for an unknown code). */
    static juce::Rectangle<float> boundsNextTo (const juce::Rectangle<float>& knob, int placement);

    /** A number with exactly one decimal: |v| * 10 + 0.5 truncated, signed ("-0.0" for -0.04). */
    static juce::String oneDecimal (double value);

    /** Placement code (0 above, 1 below, 2 left, 3 right). */
    int getPlacement() const noexcept { return placement; }
    /** The parameter shown. */
    const juce::String& getParameterID() const noexcept { return paramID; }
    /** The unit suffix. */
    const juce::String& getSuffix() const noexcept { return suffix; }
    /** The text shown. */
    juce::String getText() const { return label.getText(); }
    /** The inner label (the editable text). */
    juce::Label& getInnerLabel() noexcept { return label; }
    /** The knob attached, or null. */
    juce::Slider* getKnob() const noexcept { return knob; }

    /** Shows the label while the pointer is over it. */
    void mouseEnter (const juce::MouseEvent& e) override;
    /** Hides the label unless the knob is hovered or pressed. */
    void mouseExit (const juce::MouseEvent& e) override;
    /** The inner label fills the component; its font is 0.72 of the height, at least 6. */
    void resized() override;

private:
    // Forwards the knob's hover and press to the label's visibility.
    class KnobMouseListener : public juce::MouseListener
    {
    public:
        explicit KnobMouseListener (KnobLabel& o) : owner (o) {}
        ~KnobMouseListener() override = default;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

    private:
        KnobLabel& owner;
    };

    // Follows the pointer anywhere over the knob's parent and its children.
    class WindowMouseListener : public juce::MouseListener
    {
    public:
        explicit WindowMouseListener (KnobLabel& o) : owner (o) {}
        ~WindowMouseListener() override = default;
        void mouseEnter (const juce::MouseEvent& e) override { owner.pointerMoved (e); }
        void mouseExit (const juce::MouseEvent& e) override { owner.pointerMoved (e); }
        void mouseMove (const juce::MouseEvent& e) override { owner.pointerMoved (e); }
        void mouseUp (const juce::MouseEvent& e) override { owner.pointerMoved (e); }

    private:
        KnobLabel& owner;
    };

    void labelTextChanged (juce::Label* labelThatHasChanged) override;
    void editorHidden (juce::Label*, juce::TextEditor&) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void updateVisibility();
    void showCurrentValue();
    void pointerMoved (const juce::MouseEvent& e);

    juce::Label label;
    juce::AudioProcessorValueTreeState& apvts;
    juce::String paramID;
    juce::String suffix;
    int placement;
    juce::Slider* knob = nullptr;
    bool mouseOverLabel = false;
    bool mouseOverKnob = false;
    bool knobPressed = false;
    bool updatingText = false;
    bool pointerInHoverArea = false;
    std::atomic<float> pendingValue { 0.0f };
    std::atomic<bool> valuePending { false };
    juce::Component::SafePointer<juce::Component> hoverParent;
    KnobMouseListener knobListener { *this };
    WindowMouseListener windowListener { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobLabel)
};
