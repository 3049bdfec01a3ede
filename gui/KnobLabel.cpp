#include "KnobLabel.h"

#include <cmath>

namespace
{
    // Length of the decimal number at the start of text (optional white space and
    // sign, digits with an optional point, an optional exponent), 0 when none.
    int leadingNumberLength (const juce::String& text)
    {
        auto p = text.getCharPointer();
        int n = 0;
        const auto at = [&] (int i) { return p[i]; };

        while (juce::CharacterFunctions::isWhitespace (at (n)))
            ++n;
        if (at (n) == '+' || at (n) == '-')
            ++n;

        int digits = 0;
        while (juce::CharacterFunctions::isDigit (at (n)))
        {
            ++n;
            ++digits;
        }
        if (at (n) == '.')
        {
            ++n;
            while (juce::CharacterFunctions::isDigit (at (n)))
            {
                ++n;
                ++digits;
            }
        }
        if (digits == 0)
            return 0;

        if (at (n) == 'e' || at (n) == 'E')
        {
            int e = n + 1;
            if (at (e) == '+' || at (e) == '-')
                ++e;
            if (juce::CharacterFunctions::isDigit (at (e)))
            {
                while (juce::CharacterFunctions::isDigit (at (e)))
                    ++e;
                n = e;
            }
        }
        return n;
    }
}

KnobLabel::KnobLabel (juce::AudioProcessorValueTreeState& vts, const juce::String& id,
                      const juce::String& unitSuffix, int placementCode)
    : apvts (vts), paramID (id), suffix (unitSuffix), placement (placementCode)
{
    label.setEditable (false, true, false);

    switch (placement)
    {
        case left:  label.setJustificationType (juce::Justification::centredRight); break;
        case right: label.setJustificationType (juce::Justification::centredLeft); break;
        default:    label.setJustificationType (juce::Justification::centred); break;
    }

    label.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
    label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::textWhenEditingColourId, juce::Colours::white);
    label.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xff1e1e1e));

    label.addListener (this);
    // The inner label covers this component, so its hover (and that of the text
    // editor it opens) is this component's hover.
    label.addMouseListener (this, true);
    addAndMakeVisible (label);

    setVisible (false);

    if (auto* parameter = apvts.getParameter (paramID))
        updateLabelText (parameter->convertFrom0to1 (parameter->getValue()));

    apvts.addParameterListener (paramID, this);
}

KnobLabel::~KnobLabel()
{
    apvts.removeParameterListener (paramID, this);

    if (knob != nullptr)
        knob->removeMouseListener (&knobListener);

    if (auto* parent = hoverParent.getComponent())
        parent->removeMouseListener (&windowListener);

    label.removeMouseListener (this);
    label.removeListener (this);
}

void KnobLabel::attachToKnob (juce::Slider& newKnob)
{
    if (knob == &newKnob)
        return;

    if (knob != nullptr)
        knob->removeMouseListener (&knobListener);

    knob = &newKnob;
    knob->addMouseListener (&knobListener, false);

    if (auto* parent = hoverParent.getComponent())
        parent->removeMouseListener (&windowListener);

    hoverParent = knob->getParentComponent();

    if (auto* parent = hoverParent.getComponent())
        parent->addMouseListener (&windowListener, true);
}

juce::RectangleList<int> KnobLabel::hoverArea (juce::Rectangle<int> k, juce::Rectangle<int> l, int placementCode)
{
    juce::Rectangle<int> gap;

    switch (placementCode)
    {
        case above: gap = { k.getX(), l.getBottom(), k.getWidth(), k.getY() - l.getBottom() }; break;
        case below: gap = { k.getX(), k.getBottom(), k.getWidth(), l.getY() - k.getBottom() }; break;
        case left:  gap = { l.getRight(), k.getY(), k.getX() - l.getRight(), k.getHeight() }; break;
        case right: gap = { k.getRight(), k.getY(), l.getX() - k.getRight(), k.getHeight() }; break;
        default: break;
    }

    juce::RectangleList<int> area (k);
    area.add (l);

    if (! gap.isEmpty())
        area.add (gap);

    return area;
}

juce::Rectangle<float> KnobLabel::boundsNextTo (const juce::Rectangle<float>& k, int placementCode)
{
    // Above and below: centred, 2.6 knob widths wide. Left and right: 1.8 knob widths
    // wide, a quarter knob height below the knob's top. Gap 0.15 and height 0.5 knob heights.
    const auto kx = k.getX(), ky = k.getY(), kw = k.getWidth(), kh = k.getHeight();
    const auto lh = kh * 0.5f;
    const auto g = kh * 0.15f;

    switch (placementCode)
    {
        case above:
        case below:
        {
            const auto wl = kw * 2.6f;
            const auto x = (kx + kw * 0.5f) + wl * -0.5f;
            const auto y = placementCode == above ? ky - lh - g : ky + kh + g;
            return { x, y, wl, lh };
        }
        case left:
        case right:
        {
            const auto wl = kw * 1.8f;
            const auto x = placementCode == left ? kx - wl - g : (kx + kw) + g;
            const auto y = (ky + lh) + lh * -0.5f;
            return { x, y, wl, lh };
        }
        default:
            return {};
    }
}

juce::String KnobLabel::oneDecimal (double value)
{
    if (! std::isfinite (value))
        value = 0.0;

    const auto tenths = (juce::int64) (juce::jmin (std::abs (value), 1.0e15) * 10.0 + 0.5);
    return (value < 0.0 ? "-" : "") + juce::String (tenths / 10) + "." + juce::String (tenths % 10);
}

juce::String KnobLabel::formatValue (float v, const juce::String& unit)
{
    if (unit == "%")
        return juce::String (juce::roundToInt (v * 100.0f)) + "%";

    if (unit == " Hz" && v >= 1000.0f)
        return oneDecimal ((double) v / 1000.0) + " kHz";

    if (unit == " s" && v < 1.0f)
        return juce::String ((double) (v * 1000.0f)) + " ms"; // six significant digits, no trailing zeros

    const bool signedUnit = unit == " dB" || unit == " st";
    const auto sign = signedUnit && v > 0.0f ? "+" : "";
    return sign + oneDecimal ((double) v) + (unit == " st+-" ? juce::String (" st") : unit);
}

bool KnobLabel::parseTypedValue (const juce::String& text, const juce::String& unit, float& plainValue)
{
    const auto number = text.trimCharactersAtEnd (" kHzmsbdtpl%+");
    const auto length = leadingNumberLength (number);

    if (length == 0)
        return false;

    auto value = (float) number.substring (0, length).getDoubleValue();

    if (! std::isfinite (value))
        return false;

    if (text.containsIgnoreCase ("kHz"))
        value *= 1000.0f;
    else if (unit == " s" && text.trimEnd().endsWithIgnoreCase ("ms"))
        value /= 1000.0f;
    else if (unit == "%")
        value /= 100.0f;

    plainValue = value;
    return true;
}

void KnobLabel::updateLabelText (float value)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (paramID)))
    {
        const auto index = juce::jlimit (0, juce::jmax (0, choice->choices.size() - 1), juce::roundToInt (value));
        label.setText (choice->choices[index], juce::dontSendNotification);
        return;
    }

    const juce::ScopedValueSetter<bool> guard (updatingText, true);
    label.setText (formatValue (value, suffix), juce::dontSendNotification);
}

void KnobLabel::showCurrentValue()
{
    if (auto* parameter = apvts.getParameter (paramID))
        updateLabelText (parameter->convertFrom0to1 (parameter->getValue()));
}

void KnobLabel::labelTextChanged (juce::Label*)
{
    if (updatingText)
        return;

    auto* parameter = apvts.getParameter (paramID);

    if (parameter == nullptr)
        return;

    if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
    {
        // Choices are not typed: the label goes back to the current choice's name.
        showCurrentValue();
        return;
    }

    float typed = 0.0f;

    if (! parseTypedValue (label.getText(), suffix, typed))
    {
        // Text without a number leaves the parameter as it was.
        showCurrentValue();
        return;
    }

    const auto& range = parameter->getNormalisableRange();
    const auto normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, typed));
    parameter->setValueNotifyingHost (normalised);

    // Showing the value here also covers a typed value equal to the current one,
    // for which the parameter tree sends no change.
    showCurrentValue();
}

void KnobLabel::editorHidden (juce::Label*, juce::TextEditor&)
{
    updateVisibility();
    showPendingValue();
}

void KnobLabel::parameterChanged (const juce::String&, float newValue)
{
    // On the message thread the value shows at once, unless it would discard text
    // being typed; any other thread (host automation, often the audio thread) only
    // leaves it here for the window's timer.
    if (juce::MessageManager::existsAndIsCurrentThread() && ! label.isBeingEdited())
    {
        valuePending.store (false, std::memory_order_relaxed);
        updateLabelText (newValue);
        return;
    }

    pendingValue.store (newValue, std::memory_order_relaxed);
    valuePending.store (true, std::memory_order_release);
}

void KnobLabel::showPendingValue()
{
    if (label.isBeingEdited() || ! valuePending.exchange (false, std::memory_order_acquire))
        return;

    updateLabelText (pendingValue.load (std::memory_order_relaxed));
}

void KnobLabel::pointerMoved (const juce::MouseEvent& e)
{
    auto* parent = hoverParent.getComponent();

    // The area only holds up a label already shown (by the knob or the label itself),
    // so a hidden label never appears over a neighbour's knob or label.
    if (parent == nullptr || knob == nullptr || ! isVisible())
    {
        pointerInHoverArea = false;
    }
    else
    {
        const auto knobArea = parent->getLocalArea (knob, knob->getLocalBounds());
        const auto labelArea = parent->getLocalArea (this, getLocalBounds());
        const auto position = e.getEventRelativeTo (parent).getPosition();
        pointerInHoverArea = hoverArea (knobArea, labelArea, placement).containsPoint (position)
                          && parent->getLocalBounds().contains (position);
    }

    updateVisibility();
}

void KnobLabel::updateVisibility()
{
    // Kept up while a value is being typed, so that the pointer leaving the label
    // does not take the focus from the text editor and commit a half-typed value.
    setVisible (mouseOverLabel || mouseOverKnob || knobPressed || pointerInHoverArea || label.isBeingEdited());
}

void KnobLabel::mouseEnter (const juce::MouseEvent&)
{
    mouseOverLabel = true;
    updateVisibility();
}

void KnobLabel::mouseExit (const juce::MouseEvent&)
{
    mouseOverLabel = false;
    updateVisibility();
}

void KnobLabel::resized()
{
    label.setBounds (0, 0, getWidth(), getHeight());
    label.setFont (juce::Font (juce::jmax (0.72f * (float) getHeight(), 6.0f), juce::Font::plain));
}

void KnobLabel::KnobMouseListener::mouseEnter (const juce::MouseEvent&)
{
    owner.mouseOverKnob = true;
    owner.updateVisibility();
}

void KnobLabel::KnobMouseListener::mouseExit (const juce::MouseEvent&)
{
    owner.mouseOverKnob = false;
    owner.updateVisibility();
}

void KnobLabel::KnobMouseListener::mouseDown (const juce::MouseEvent&)
{
    owner.knobPressed = true;
    owner.updateVisibility();
}

void KnobLabel::KnobMouseListener::mouseUp (const juce::MouseEvent&)
{
    owner.knobPressed = false;
    owner.updateVisibility();
}
