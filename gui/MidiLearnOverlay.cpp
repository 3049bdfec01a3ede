#include "MidiLearnOverlay.h"

namespace
{
const juce::Colour dimmerColour { 0xb8000000 };
const juce::Colour panelColour { 0xff1c1c1c };
const juce::Colour outlineColour = juce::Colours::white.withAlpha ((juce::uint8) 0x40);
constexpr float cornerRadius = 10.0f;
constexpr float outlineThickness = 1.5f;
constexpr int buttonWidth = 110;
constexpr int buttonHeight = 30;
constexpr int buttonStrip = 44; // the buttons' strip at the panel's bottom [px]
} // namespace

MidiLearnOverlay::MidiLearnOverlay (MidiLearnManager& m, PointToParamID pointFn, ParamIDToName nameFn, PanelArea areaFn)
    : manager (m), pointToParamID (std::move (pointFn)), paramIDToName (std::move (nameFn)), panelArea (std::move (areaFn))
{
    // Clicks never reach the window's controls underneath while learning is shown.
    setInterceptsMouseClicks (true, true);

    for (auto* button : { &okButton, &cancelButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::white);
        button->setColour (juce::TextButton::textColourOffId, juce::Colours::black);
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::black);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*button);
        // Ending learning notifies the manager's callback, whose refresh deletes the overlay later.
        button->onClick = [this] { manager.stopLearning(); };
    }

    refresh();
}

MidiLearnOverlay::~MidiLearnOverlay() = default;

juce::Rectangle<int> MidiLearnOverlay::panelBoundsFor (juce::Rectangle<int> area, int width, int height)
{
    // Shrunk to the area rather than overlapping a control next to it: a knob under
    // the panel could be neither seen nor touched.
    const int panelW = juce::jmin (area.getWidth(), juce::jlimit (360, 640, (int) (0.55f * (float) width)));
    const int panelH = juce::jmin (area.getHeight(), (int) juce::jlimit (120.0f, 200.0f, 0.18f * (float) height));
    return { area.getX() + (area.getWidth() - panelW) / 2, area.getY() + (area.getHeight() - panelH) / 2,
             juce::jmax (0, panelW), juce::jmax (0, panelH) };
}

juce::Rectangle<int> MidiLearnOverlay::textBoundsFor (juce::Rectangle<int> p)
{
    return { p.getX() + 24, p.getY() + 16, juce::jmax (0, p.getWidth() - 48), juce::jmax (0, p.getHeight() - 32 - buttonStrip) };
}

juce::Rectangle<int> MidiLearnOverlay::buttonBoundsFor (juce::Rectangle<int> p)
{
    return { p.getX() + p.getWidth() / 2 - buttonWidth / 2, p.getBottom() - buttonStrip, buttonWidth, buttonHeight };
}

juce::Rectangle<int> MidiLearnOverlay::getPanelBounds() const
{
    const auto area = panelArea ? panelArea() : getLocalBounds();
    return panelBoundsFor (area, getWidth(), getHeight());
}

void MidiLearnOverlay::refresh()
{
    const int state = manager.learnState;
    okButton.setVisible (state == 3);
    cancelButton.setVisible (state == 1 || state == 2);
    resized();
    repaint();
}

juce::String MidiLearnOverlay::getPromptText() const
{
    switch (manager.learnState)
    {
        case 1:
            return "Touch a MIDI control to begin";
        case 2:
            return "Now touch a control in the plugin";
        case 3:
        {
            const auto& id = manager.lastMappedParamID;
            const auto name = paramIDToName ? paramIDToName (id) : id;
            return name + " is now mapped to CC " + juce::String (manager.learnedCC)
                 + "  (Ch " + juce::String (manager.learnedChannel) + ")";
        }
        default:
            return {};
    }
}

void MidiLearnOverlay::resized()
{
    const auto b = buttonBoundsFor (getPanelBounds());
    okButton.setBounds (b);
    cancelButton.setBounds (b);
}

void MidiLearnOverlay::paint (juce::Graphics& g)
{
    g.fillAll (dimmerColour);

    const auto panel = getPanelBounds();
    g.setColour (panelColour);
    g.fillRoundedRectangle (panel.toFloat(), cornerRadius);
    g.setColour (outlineColour);
    g.drawRoundedRectangle (panel.toFloat(), cornerRadius, outlineThickness);

    g.setColour (juce::Colours::white);
    g.setFont (promptFont.withHeight (juce::jmin (0.16f * (float) panel.getHeight(), 22.0f)));
    g.drawFittedText (getPromptText(), textBoundsFor (panel), juce::Justification::centred, 3);
}

void MidiLearnOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (manager.learnState != 2)
        return;

    const auto p = e.getPosition();
    if (getPanelBounds().contains (p) || ! pointToParamID)
        return;

    // The overlay covers the window from its origin, so this is the window point.
    const auto id = pointToParamID (p + getPosition());
    if (id.isNotEmpty())
        manager.mapLearnedController (id);
}

void MidiLearnOverlay::refreshHeldOverlay (std::unique_ptr<juce::Component>& holder, MidiLearnManager& manager)
{
    auto* overlay = dynamic_cast<MidiLearnOverlay*> (holder.get());
    if (overlay == nullptr)
        return;

    if (manager.learnState == 0)
        holder.reset();
    else
        overlay->refresh();
}

void MidiLearnOverlay::show (juce::Component& window, std::unique_ptr<juce::Component>& holder, MidiLearnManager& manager,
                             PointToParamID pointToParamID, ParamIDToName paramIDToName, PanelArea panelArea)
{
    // Notifies the callback the manager holds now, e.g. the refresh of an earlier overlay.
    manager.startLearning();

    auto overlay = std::make_unique<MidiLearnOverlay> (manager, std::move (pointToParamID), std::move (paramIDToName),
                                                       std::move (panelArea));
    juce::Component::SafePointer<MidiLearnOverlay> safeOverlay (overlay.get());
    holder = std::move (overlay);

    auto& shown = *holder;
    window.addAndMakeVisible (shown);
    shown.setBounds (0, 0, window.getWidth(), window.getHeight());
    shown.toFront (true);

    // The callback runs inside manager calls (timer, buttons, clicks): the refresh is
    // posted so that the overlay is never deleted inside its own button or click handler.
    // The overlay alive means its holder, a member of the window, is alive too.
    manager.onLearnStateChanged = [safeOverlay, &holder, &manager]
    {
        juce::MessageManager::callAsync ([safeOverlay, &holder, &manager]
                                         {
                                             if (safeOverlay != nullptr && holder.get() == safeOverlay.getComponent())
                                                 refreshHeldOverlay (holder, manager);
                                         });
    };
}
