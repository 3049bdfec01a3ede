#include "PluginEditor.h"

#include "MidiLearnOverlay.h"
#include "ReplacePresetQuestion.h"

#include "plugin/Parameters.h"
#include "plugin/ResourcesFolder.h"
#include "plugin/SafeXml.h"

#include <array>
#include <cmath>

namespace
{
    struct LabelSpec
    {
        const char* suffix;
        int placement;
    };

    // Unit suffix and placement of each knob's value label, in control order.
    constexpr LabelSpec labelSpecs[ZQZorvelAudioProcessorEditor::numControls] = {
        { "%", KnobLabel::left },    { " dB", KnobLabel::right }, { " Hz", KnobLabel::below },
        { " Hz", KnobLabel::below }, { " Hz", KnobLabel::below },
        { "%", KnobLabel::left },    { " dB", KnobLabel::right }, { "", KnobLabel::below },
        { "%", KnobLabel::below },   { "%", KnobLabel::below },
        { "%", KnobLabel::left },    { " dB", KnobLabel::right }, { " dB", KnobLabel::below },
        { " ms", KnobLabel::below }, { " ms", KnobLabel::below },
        { "%", KnobLabel::left },    { " dB", KnobLabel::right }, { "", KnobLabel::below },
        { " s", KnobLabel::below },  { "%", KnobLabel::below },
        { "", KnobLabel::above },    { "%", KnobLabel::above },   { "", KnobLabel::above },
        { " ms", KnobLabel::left },  { " st+-", KnobLabel::right },
        { "%", KnobLabel::above },   { " st", KnobLabel::above }, { " st", KnobLabel::above },
        { "%", KnobLabel::left },    { " dB", KnobLabel::right }
    };

    constexpr int numEffectKnobs = FaceplateLayout::numEffectKnobs;
    constexpr int lastFrame = FaceplateLayout::numFrames - 1;
    constexpr int ledSteps = 64;
    constexpr float ledDrawThreshold = 0.001f;

    // A design rectangle mapped into the area: (x / 1920 * aw + ax, y / 1080 * ah + ay,
    // w / 1920 * aw, h / 1080 * ah), each division first, in single precision.
    juce::Rectangle<float> mapToArea (const juce::Rectangle<float>& r, const juce::Rectangle<float>& area)
    {
        constexpr auto dw = ZQZorvelAudioProcessorEditor::designWidth;
        constexpr auto dh = ZQZorvelAudioProcessorEditor::designHeight;
        return { r.getX() / dw * area.getWidth() + area.getX(),
                 r.getY() / dh * area.getHeight() + area.getY(),
                 r.getWidth() / dw * area.getWidth(),
                 r.getHeight() / dh * area.getHeight() };
    }

    int frameFor (float normalised)
    {
        return juce::roundToInt (normalised * (float) lastFrame);
    }

    // The faceplate's middle band, between the synthesizer and voice knobs above and
    // the effect knobs below, in design pixels: no control lies there, so the MIDI-learn
    // panel placed in it hides no knob. A few pixels are kept clear on either side.
    juce::Rectangle<float> controlFreeBand()
    {
        constexpr float clearance = 4.0f;
        float top = 0.0f;
        float bottom = ZQZorvelAudioProcessorEditor::designHeight;

        for (const auto& r : FaceplateLayout::synthKnobSrc)
            top = juce::jmax (top, r.getBottom());
        for (const auto& r : FaceplateLayout::knobSrc)
            bottom = juce::jmin (bottom, r.getY());

        return { 0.0f, top + clearance, ZQZorvelAudioProcessorEditor::designWidth,
                 juce::jmax (0.0f, bottom - top - 2.0f * clearance) };
    }

    // The whole pixels inside a window rectangle (none of its partly covered edge pixels).
    juce::Rectangle<int> innerPixels (const juce::Rectangle<float>& r)
    {
        const auto x = (int) std::ceil (r.getX());
        const auto y = (int) std::ceil (r.getY());
        return { x, y, juce::jmax (0, (int) std::floor (r.getRight()) - x), juce::jmax (0, (int) std::floor (r.getBottom()) - y) };
    }
}

ZQZorvelAudioProcessorEditor::ZQZorvelAudioProcessorEditor (ZQZorvelAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p), apvts (vts), processor (p)
{
    presetManager = std::make_unique<PresetManager> (processor);

    burgerLAF = std::make_unique<BurgerMenuButtonLookAndFeel>();
    saveLAF = std::make_unique<PresetSaveButtonLookAndFeel>();
    dropdownLAF = std::make_unique<PresetDropdownLookAndFeel>();
    navLAF = std::make_unique<PresetNavButtonLookAndFeel>();

    showPresetFromHostState();

    // The host may resize between these limits (the default constrainer; no corner
    // resizer of our own), keeping the faceplate's 16:9 shape.
    setResizeLimits (480, 270, 1920, 1080);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);

    setSize ((int) baseSize.x, (int) baseSize.y);

    initializeControls();
    resized();

    startTimer (timerPeriodMs);
}

ZQZorvelAudioProcessorEditor::~ZQZorvelAudioProcessorEditor()
{
    stopTimer();
    processor.midiLearnManager.onLearnStateChanged = nullptr;
    midiLearnOverlay.reset();

    // An open burger or preset-list menu draws with dropdownLAF, which goes with this window.
    juce::PopupMenu::dismissAllActiveMenus();
    presetDropdown.hidePopup();

    for (int i = numEffectKnobs; i < numControls; ++i)
        sliders[i].setLookAndFeel (nullptr);

    burgerButton.setLookAndFeel (nullptr);
    saveButton.setLookAndFeel (nullptr);
    presetDropdown.setLookAndFeel (nullptr);
    prevButton.setLookAndFeel (nullptr);
    nextButton.setLookAndFeel (nullptr);
}

void ZQZorvelAudioProcessorEditor::showPresetFromHostState()
{
    auto& manager = *presetManager;

    if (auto* indexParameter = apvts.getParameter ("currentPresetIndex"))
    {
        const auto v = (int) indexParameter->convertFrom0to1 (indexParameter->getValue());
        const auto names = manager.getFactoryPresetNames();

        if (v >= 0 && v < names.size())
        {
            manager.currentIndex = v;
            manager.currentName = names[v];
        }
        else
        {
            manager.currentIndex = -1;
            if (v != -1)
                manager.currentName = "Default";
        }
    }

    presetDropdown.setText (manager.currentName, juce::dontSendNotification);
}

void ZQZorvelAudioProcessorEditor::initializeControls()
{
    // The processor decodes the images again first if they were missing.
    faceplate.copyImagesFrom (processor.getFaceplateImages());

    for (int i = 0; i < numControls; ++i)
    {
        const auto& id = knobParameterID (i);
        auto& slider = sliders[i];

        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setMouseCursor (juce::MouseCursor::PointingHandCursor);

        if (i < numEffectKnobs)
        {
            // Invisible, but still takes drags over the knob the faceplate draws.
            slider.setAlpha (0.0f);
        }
        else
        {
            slider.setLookAndFeel (&synthKnobLAF);
            slider.setAlpha (1.0f);
        }

        slider.setComponentID (id);
        slider.addListener (this);
        addAndMakeVisible (slider);
        sliderAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, id, slider);
    }

    for (int i = 0; i < numControls; ++i)
    {
        knobLabels[i] = std::make_unique<KnobLabel> (apvts, knobParameterID (i), labelSpecs[i].suffix, labelSpecs[i].placement);
        knobLabels[i]->attachToKnob (sliders[i]);
        addChildComponent (*knobLabels[i]);
    }

    setupTaskbar();

    controlsInitialised = true;
}

void ZQZorvelAudioProcessorEditor::setupTaskbar()
{
    for (auto* button : { &burgerButton, &saveButton })
    {
        button->setClickingTogglesState (false);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    burgerButton.setLookAndFeel (burgerLAF.get());
    burgerButton.onClick = [this] { showBurgerMenuDropdown(); };
    addAndMakeVisible (burgerButton);

    saveButton.setLookAndFeel (saveLAF.get());
    saveButton.onClick = [this] { onPresetSaveClicked(); };
    addAndMakeVisible (saveButton);

    presetDropdown.setLookAndFeel (dropdownLAF.get());
    presetDropdown.clear (juce::dontSendNotification);
    presetDropdown.addItem ("Load Custom Preset...", 1);
    presetDropdown.addSeparator();
    const auto names = presetManager->getFactoryPresetNames();
    for (int k = 0; k < names.size(); ++k)
        presetDropdown.addItem (names[k], k + 2);
    presetDropdown.onChange = [this] { onPresetDropdownChanged(); };
    addAndMakeVisible (presetDropdown);

    for (auto* button : { &prevButton, &nextButton })
    {
        button->setLookAndFeel (navLAF.get());
        button->setClickingTogglesState (false);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    prevButton.onClick = [this]
    {
        presetManager->loadPreviousPreset();
        presetDropdown.setText (presetManager->currentName, juce::dontSendNotification);
    };
    addAndMakeVisible (prevButton);

    nextButton.onClick = [this]
    {
        presetManager->loadNextPreset();
        presetDropdown.setText (presetManager->currentName, juce::dontSendNotification);
    };
    addAndMakeVisible (nextButton);

    presetDropdown.setText (presetManager->currentName, juce::dontSendNotification);
}

juce::PopupMenu ZQZorvelAudioProcessorEditor::createBurgerMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (dropdownLAF.get());
    menu.addItem (1, "Reset");
    menu.addSeparator();
    menu.addItem (2, "Save Preset");
    menu.addItem (3, "Load Preset");
    menu.addSeparator();
    menu.addItem (6, "MIDI Learn");
    menu.addItem (7, "Clear MIDI Mappings");
    menu.addSeparator();
    menu.addItem (4, "Manual");
    menu.addItem (5, "Help");
    return menu;
}

juce::PopupMenu::Options ZQZorvelAudioProcessorEditor::burgerMenuOptions()
{
    return juce::PopupMenu::Options().withTargetComponent (&burgerButton).withStandardItemHeight (25);
}

void ZQZorvelAudioProcessorEditor::showBurgerMenuDropdown()
{
    createBurgerMenu().showMenuAsync (burgerMenuOptions(),
                                      [safe = juce::Component::SafePointer<ZQZorvelAudioProcessorEditor> (this)] (int id)
                                      {
                                          juce::MessageManager::callAsync ([safe, id]
                                                                           {
                                                                               if (auto* editor = safe.getComponent())
                                                                                   editor->runMenuAction (id);
                                                                           });
                                      });
}

void ZQZorvelAudioProcessorEditor::runMenuAction (int id)
{
    if (! isShowing())
        return;

    switch (id)
    {
        case 1: resetAllParameters(); break;
        case 2: onPresetSaveClicked(); break;
        case 3: loadCustomPreset(); break;
        case 4: openManual (false); break;
        case 5: openManual (true); break;
        case 6:
            if (controlsInitialised)
                startMidiLearn();
            break;
        case 7: processor.midiLearnManager.clearMappings(); break;
        default: break;
    }
}

void ZQZorvelAudioProcessorEditor::onPresetSaveClicked()
{
    launchPresetChooser ("Save Preset", juce::FileBrowserComponent::saveMode, &ZQZorvelAudioProcessorEditor::applySaveChoice);
}

void ZQZorvelAudioProcessorEditor::launchPresetChooser (const juce::String& title, int mode,
                                                        void (ZQZorvelAudioProcessorEditor::*step) (const juce::File&))
{
    if (presetManager == nullptr)
        return;

    // The chooser lives until its posted step has run; the step deletes it
    // whether or not this window still exists.
    auto chooser = std::make_shared<juce::FileChooser> (title, presetManager->userPresetFolder, "*.zorv");
    chooser->launchAsync (mode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::Component::SafePointer<ZQZorvelAudioProcessorEditor> (this), chooser, step] (const juce::FileChooser& fc)
                          {
                              juce::MessageManager::callAsync ([safe, chooser, step, result = fc.getResult()]() mutable
                                                               {
                                                                   if (auto* editor = safe.getComponent())
                                                                       (editor->*step) (result);
                                                                   chooser.reset();
                                                               });
                          });
}

void ZQZorvelAudioProcessorEditor::applySaveChoice (const juce::File& result)
{
    if (! isShowing() || presetManager == nullptr || result == juce::File())
        return;

    // The chooser is opened without its own overwrite warning, and it could not give one
    // for a name typed without the extension anyway: the question is asked here, once,
    // about the file that will really be written.
    const auto target = PresetManager::presetFileFor (result);

    if (target.existsAsFile())
        askToReplace (target);
    else
        savePreset (target);
}

void ZQZorvelAudioProcessorEditor::askToReplace (const juce::File& target)
{
    presentAlert (std::make_unique<ReplacePresetQuestion> (target, replaceAnswer, this),
                  [target] (ZQZorvelAudioProcessorEditor& editor, int answer)
                  {
                      if (answer == replaceAnswer)
                          editor.savePreset (target);
                  });
}

void ZQZorvelAudioProcessorEditor::savePreset (const juce::File& target)
{
    if (! isShowing() || presetManager == nullptr)
        return;

    const auto saved = presetManager->savePresetToFile (target);
    presetDropdown.setText (presetManager->currentName, juce::dontSendNotification);

    // The user must not take a failed save for a saved preset.
    if (saved.failed())
        showAlert ("Preset Not Saved", saved.getErrorMessage());
}

juce::File ZQZorvelAudioProcessorEditor::getManualFile() const
{
    return (presetManager != nullptr ? presetManager->getResourcesFolder() : findResourcesFolder())
        .getChildFile ("Manual")
        .getChildFile ("manual.html");
}

void ZQZorvelAudioProcessorEditor::openManual (bool atHelpSection)
{
    const auto page = getManualFile();

    if (! page.existsAsFile())
    {
        showAlert ("Manual Not Found",
                   "The manual should be at " + page.getFullPathName()
                       + ", but it is not there. Installing the plug-in again brings it back.");
        return;
    }

    const juce::URL url (page);
    if (openPage)
        openPage (atHelpSection ? url.withAnchor (manualHelpAnchor) : url);
}

void ZQZorvelAudioProcessorEditor::showAlert (const juce::String& title, const juce::String& message)
{
    auto window = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon, this);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    presentAlert (std::move (window), {});
}

void ZQZorvelAudioProcessorEditor::presentAlert (std::unique_ptr<juce::AlertWindow> window,
                                                 std::function<void (ZQZorvelAudioProcessorEditor&, int)> onAnswer)
{
    // A child of this window, not a window of its own on the desktop: it goes with the
    // plug-in window when the host closes it or unloads the plug-in. It lays its text out
    // before it joins the window, for the screen, so that a long folder name keeps its
    // lines; in a small window the whole alert is then scaled down to fit, as the faceplate is.
    // It joins the window hidden, and the modal state below shows it: an alert is born on the
    // desktop, and one shown there would be mapped as a window of its own for a moment, take
    // the keyboard focus from the plug-in window and, when it moves in, leave that focus to
    // the root window (X then gives keys to whatever window lies under the pointer).
    alert = std::move (window);
    addChildComponent (*alert);

    const auto room = getLocalBounds().reduced (8).toFloat();
    const auto size = alert->getLocalBounds().toFloat();
    const auto scale = juce::jmin (1.0f, room.getWidth() / size.getWidth(), room.getHeight() / size.getHeight());
    alert->setTopLeftPosition (0, 0);
    alert->setTransform (juce::AffineTransform::scale (scale).translated ((float) getWidth() * 0.5f - size.getWidth() * scale * 0.5f,
                                                                          (float) getHeight() * 0.5f - size.getHeight() * scale * 0.5f));

    // The modal state gives the keyboard focus to the alert's first button in its keyboard
    // order. A button ends the modal state; the alert is deleted afterwards, outside the
    // framework's modal callback, unless a newer alert has taken its place or the window is
    // gone. An alert deleted unanswered (replaced, or gone with the window) answers 0.
    alert->enterModalState (true,
                            juce::ModalCallbackFunction::create (
                                [safe = juce::Component::SafePointer<ZQZorvelAudioProcessorEditor> (this),
                                 shown = juce::Component::SafePointer<juce::AlertWindow> (alert.get()),
                                 onAnswer = std::move (onAnswer)] (int answer)
                                {
                                    juce::MessageManager::callAsync ([safe, shown, onAnswer, answer]
                                                                     {
                                                                         auto* editor = safe.getComponent();
                                                                         if (editor == nullptr)
                                                                             return;
                                                                         if (shown != nullptr && editor->alert.get() == shown.getComponent())
                                                                             editor->alert.reset();
                                                                         if (onAnswer)
                                                                             onAnswer (*editor, answer);
                                                                     });
                                }),
                            false);
}

void ZQZorvelAudioProcessorEditor::loadCustomPreset()
{
    launchPresetChooser ("Load Preset", juce::FileBrowserComponent::openMode, &ZQZorvelAudioProcessorEditor::applyLoadChoice);
}

void ZQZorvelAudioProcessorEditor::applyLoadChoice (const juce::File& result)
{
    if (! isShowing() || presetManager == nullptr)
        return;

    const bool loadable = result.existsAsFile() && result.hasFileExtension (".zorv");
    auto xml = loadable ? parseUtf8XmlFile (result) : nullptr;
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
    {
        presetManager->loadPresetFromFile (result);
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ZQZorvelAudioProcessorEditor> (this)]
                                         {
                                             if (auto* editor = safe.getComponent(); editor != nullptr && editor->isShowing())
                                                 editor->resized();
                                         });
    }

    // A cancelled or rejected load shows the current preset again rather than
    // staying on "Load Custom Preset...", so choosing that item again reopens the chooser.
    presetDropdown.setText (presetManager->currentName, juce::dontSendNotification);
}

void ZQZorvelAudioProcessorEditor::onPresetDropdownChanged()
{
    const auto id = presetDropdown.getSelectedId();

    if (id == 1)
    {
        loadCustomPreset();
        return;
    }

    if (id >= 2)
    {
        presetManager->loadFactoryPreset (id - 2);
        presetDropdown.setText (presetManager->currentName, juce::dontSendNotification);

        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ZQZorvelAudioProcessorEditor> (this)]
                                         {
                                             if (auto* editor = safe.getComponent())
                                                 editor->resized();
                                         });
    }
}

void ZQZorvelAudioProcessorEditor::resetAllParameters()
{
    if (! isShowing())
        return;

    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        if (auto* param = apvts.getParameter (ranged->getParameterID()))
        {
            try
            {
                param->setValueNotifyingHost (param->getDefaultValue());
            }
            catch (...)
            {
                // One parameter that cannot be set must not stop the others.
            }
        }
    }

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ZQZorvelAudioProcessorEditor> (this)]
                                     {
                                         auto* editor = safe.getComponent();
                                         if (editor == nullptr || ! editor->isShowing() || editor->presetManager == nullptr)
                                             return;
                                         editor->presetManager->currentName = "Default";
                                         editor->presetManager->currentIndex = -1;
                                         editor->presetDropdown.setText ("Default", juce::dontSendNotification);
                                     });
}

void ZQZorvelAudioProcessorEditor::startMidiLearn()
{
    if (! controlsInitialised)
        return;

    MidiLearnOverlay::show (
        *this, midiLearnOverlay, processor.midiLearnManager,
        [this] (juce::Point<int> point)
        {
            for (auto& slider : sliders)
                if (slider.getBounds().contains (point))
                    return slider.getComponentID();
            return juce::String();
        },
        [this] (const juce::String& id)
        {
            if (auto* param = apvts.getParameter (id))
                return param->getName (256);
            return juce::String();
        },
        // layoutArea is current whenever the overlay lays itself out: resized() computes
        // it before it gives the overlay the window's size.
        [this] { return innerPixels (mapToArea (controlFreeBand(), layoutArea)); });
}

void ZQZorvelAudioProcessorEditor::parameterChanged (const juce::String&, float) {}

void ZQZorvelAudioProcessorEditor::resized()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto s = juce::jmin (w / designWidth, h / designHeight);

    layoutArea = { (w - designWidth * s) * 0.5f, (h - designHeight * s) * 0.5f, designWidth * s, designHeight * s };

    if (midiLearnOverlay != nullptr)
        midiLearnOverlay->setBounds (0, 0, getWidth(), getHeight());

    if (! controlsInitialised)
        return;

    faceplate.baseRect = layoutArea;

    for (int i = 0; i < numEffectKnobs; ++i)
        faceplate.knobRects[i] = mapToArea (FaceplateLayout::knobSrc[i], layoutArea);

    faceplate.mouthRect = mapToArea (FaceplateLayout::mouthSrc, layoutArea);

    faceplate.ledUnion = {};
    bool haveLed = false;

    for (int k = 0; k < FaceplateLayout::numLeds; ++k)
    {
        const auto r = mapToArea (FaceplateLayout::ledSrc[k], layoutArea);
        faceplate.ledRects[k] = r;

        if (r.getWidth() > 0.0f && r.getHeight() > 0.0f)
        {
            faceplate.ledUnion = haveLed ? faceplate.ledUnion.getUnion (r) : r;
            haveLed = true;
        }
    }

    // Scaled once per size here, so that paint copies pixels instead of resampling
    // the full-size faceplate; at the pixel scale paint last met, 1 before any paint.
    faceplate.makeWindowImages (faceplate.windowPixelScale > 0.0f ? faceplate.windowPixelScale : 1.0f);

    const auto lafScale = juce::jmin (w / baseSize.x, h / baseSize.y);

    burgerLAF->scale = lafScale;
    saveLAF->scale = lafScale;
    dropdownLAF->scale = lafScale;
    navLAF->scale = lafScale;

    // The list's text is placed by its look-and-feel at the new scale, even when
    // its own size does not change.
    presetDropdown.repaint();
    presetDropdown.resized();

    for (int i = 0; i < numEffectKnobs; ++i)
        sliderBounds[i] = faceplate.knobRects[i];

    for (int j = 0; j < FaceplateLayout::numSynthKnobs; ++j)
        sliderBounds[numEffectKnobs + j] = mapToArea (FaceplateLayout::synthKnobSrc[j], faceplate.baseRect);

    for (int i = 0; i < numControls; ++i)
        sliders[i].setBounds (sliderBounds[i].toNearestInt());

    for (int i = 0; i < numControls; ++i)
        if (knobLabels[i] != nullptr)
            knobLabels[i]->setBounds (KnobLabel::boundsNextTo (sliderBounds[i], knobLabels[i]->getPlacement()).toNearestInt());

    burgerButton.setBounds (mapToArea (FaceplateLayout::burgerSrc, faceplate.baseRect).toNearestInt());
    saveButton.setBounds (mapToArea (FaceplateLayout::saveSrc, faceplate.baseRect).toNearestInt());
    presetDropdown.setBounds (mapToArea (FaceplateLayout::dropdownSrc, faceplate.baseRect).toNearestInt());
    prevButton.setBounds (mapToArea (FaceplateLayout::prevSrc, faceplate.baseRect).toNearestInt());
    nextButton.setBounds (mapToArea (FaceplateLayout::nextSrc, faceplate.baseRect).toNearestInt());
}

void ZQZorvelAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (! controlsInitialised || faceplate.compositeImage.isNull())
    {
        g.fillAll (juce::Colours::black);
        return;
    }

    // A display with another pixel density (a window moved to another screen) gets
    // images made for it once, so that they still draw 1:1.
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! juce::approximatelyEqual (pixelScale, faceplate.windowPixelScale))
        faceplate.makeWindowImages (pixelScale);

    const auto clip = g.getClipBounds();
    const auto base = FaceplateRenderer::truncated (faceplate.baseRect);
    const auto& composite = faceplate.windowComposite;

    // The faceplate's copy is opaque (made over black): only the bars around it are filled.
    juce::RectangleList<int> bars (getLocalBounds());

    if (composite.isValid())
        bars.subtract (base);

    g.setColour (juce::Colours::black);
    g.fillRectList (bars);

    if (composite.isValid())
        g.drawImage (composite, base.toFloat());

    if (faceplate.ledAlpha > ledDrawThreshold)
    {
        for (int k = 0; k < FaceplateLayout::numLeds; ++k)
        {
            const auto& led = faceplate.windowLeds[k];

            if (! led.isValid() || ! faceplate.ledRects[k].toNearestInt().intersects (clip))
                continue;

            // Only the LED's visible pixels are blended, not its transparent rest.
            g.saveState();

            if (g.reduceClipRegion (faceplate.ledVisibleAreas[k]))
            {
                g.setOpacity (faceplate.ledAlpha);
                g.drawImage (led, FaceplateRenderer::truncated (faceplate.ledRects[k]).toFloat());
            }

            g.restoreState();
        }
    }

    for (int i = 0; i < numEffectKnobs; ++i)
        if (faceplate.knobRects[i].toNearestInt().intersects (clip))
            FaceplateRenderer::drawQ (g, faceplate.knobStrips[i], faceplate.knobFrame[i], faceplate.knobRects[i]);

    if (faceplate.mouthRect.toNearestInt().intersects (clip))
        FaceplateRenderer::drawQ (g, faceplate.mouthStrips, faceplate.mouthFrame, faceplate.mouthRect);
}

void ZQZorvelAudioProcessorEditor::timerCallback()
{
    if (! controlsInitialised)
        return;

    static const auto knobIds = []
    {
        std::array<juce::String, numControls> ids;
        for (int i = 0; i < numControls; ++i)
            ids[(size_t) i] = knobParameterID (i);
        return ids;
    }();

    // Values that host automation set on other threads reach the labels here.
    for (auto& label : knobLabels)
        if (label != nullptr)
            label->showPendingValue();

    const auto mouthLevel = juce::jlimit (0.0f, 1.0f, (processor.talkboxLevelDb.load() + 60.0f) / 60.0f);
    const auto mouthFrame = frameFor (mouthLevel);

    if (mouthFrame != faceplate.mouthFrame)
    {
        faceplate.mouthFrame = mouthFrame;
        repaint (faceplate.mouthRect.toNearestInt());
    }

    const auto ledLevel = juce::jlimit (0.0f, 1.0f, (processor.outputLevelDb.load() + 30.0f) / 30.0f);
    const auto ledStep = juce::roundToInt ((float) ledSteps * ledLevel);

    if (ledStep != lastLedStep)
    {
        lastLedStep = ledStep;
        faceplate.ledAlpha = ledLevel;

        // Only the LEDs' lit pixels change; the rest of their rectangles is transparent.
        for (const auto& area : faceplate.ledVisibleArea)
            repaint (area);
    }

    for (int i = 0; i < numEffectKnobs; ++i)
    {
        if (auto* parameter = apvts.getParameter (knobIds[(size_t) i]))
        {
            const auto frame = frameFor (parameter->getValue());

            if (frame != faceplate.knobFrame[i])
            {
                faceplate.knobFrame[i] = frame;
                repaint (faceplate.knobRects[i].toNearestInt());
            }
        }
    }
}

void ZQZorvelAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    int i = 0;
    while (i < numEffectKnobs && slider != &sliders[i])
        ++i;

    if (i == numEffectKnobs)
        return; // sliders 20-29 redraw themselves

    if (auto* parameter = apvts.getParameter (slider->getComponentID()))
    {
        const auto frame = frameFor (parameter->getValue());

        if (frame != faceplate.knobFrame[i])
        {
            faceplate.knobFrame[i] = frame;
            repaint (faceplate.knobRects[i].toNearestInt());
        }
    }
}
