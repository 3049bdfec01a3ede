#include "FaceplateRenderer.h"

#include "plugin/ResourcesFolder.h"

namespace
{
    juce::Image decode (const juce::File& file)
    {
        // The loader picks the format from the content and gives a null image for a
        // missing or broken file.
        return juce::ImageFileFormat::loadFrom (file);
    }
}

void FaceplateRenderer::load()
{
    loadFrom (findResourcesFolder());
}

void FaceplateRenderer::loadFrom (const juce::File& resourcesFolder)
{
    baseImage = decode (resourcesFolder.getChildFile ("Zorvel_Base.png"));
    shadowImage = decode (resourcesFolder.getChildFile ("Zorvel_Shadows.png"));

    const auto knobFolder = resourcesFolder.getChildFile ("Knob_Strips");

    for (int i = 0; i < FaceplateLayout::numEffectKnobs; ++i)
        for (int q = 1; q <= FaceplateLayout::numStrips; ++q)
            knobStrips[i][q - 1] = decode (knobFolder.getChildFile (juce::String (FaceplateLayout::knobNames[i])
                                                                    + "_q" + juce::String (q) + ".png"));

    const auto mouthFolder = resourcesFolder.getChildFile ("Mouth_Strips");

    for (int q = 1; q <= FaceplateLayout::numStrips; ++q)
        mouthStrips[q - 1] = decode (mouthFolder.getChildFile ("Mouth_q" + juce::String (q) + ".png"));

    const auto ledFolder = resourcesFolder.getChildFile ("LED_Lit");

    for (int k = 0; k < FaceplateLayout::numLeds; ++k)
        ledImages[k] = decode (ledFolder.getChildFile (juce::String (FaceplateLayout::ledNames[k]) + ".png"));

    if (baseImage.isValid())
    {
        juce::Image composite (juce::Image::ARGB, baseImage.getWidth(), baseImage.getHeight(), true);

        {
            juce::Graphics g (composite);
            g.setOpacity (1.0f);
            g.drawImageAt (baseImage, 0, 0);

            if (shadowImage.isValid())
                g.drawImageAt (shadowImage, 0, 0);
        }

        compositeImage = composite;
    }
}

void FaceplateRenderer::copyImagesFrom (const FaceplateRenderer& other)
{
    baseImage = other.baseImage;
    shadowImage = other.shadowImage;
    compositeImage = other.compositeImage;

    for (int i = 0; i < FaceplateLayout::numEffectKnobs; ++i)
        for (int q = 0; q < FaceplateLayout::numStrips; ++q)
            knobStrips[i][q] = other.knobStrips[i][q];

    for (int q = 0; q < FaceplateLayout::numStrips; ++q)
        mouthStrips[q] = other.mouthStrips[q];

    for (int k = 0; k < FaceplateLayout::numLeds; ++k)
        ledImages[k] = other.ledImages[k];
}

void FaceplateRenderer::drawQ (juce::Graphics& g, const juce::Image* strips, int frame, const juce::Rectangle<float>& dest)
{
    if (strips == nullptr)
        return;

    const auto strip = juce::jlimit (0, FaceplateLayout::numStrips - 1, frame / FaceplateLayout::framesPerStrip);
    const auto& img = strips[strip];

    if (! img.isValid())
        return;

    const auto frameWidth = (float) img.getWidth() * 0.03125f;

    if (frameWidth <= 0.0f)
        return;

    const auto column = frame % FaceplateLayout::framesPerStrip;

    const auto transform = juce::AffineTransform::translation (-frameWidth * (float) column, 0.0f)
                               .scaled (dest.getWidth() / frameWidth, dest.getHeight() / (float) img.getHeight())
                               .translated (dest.getX(), dest.getY());

    // The clip hides the neighbouring frames of the strip.
    const juce::Rectangle<int> clip (juce::roundToInt (dest.getX()), juce::roundToInt (dest.getY()),
                                     juce::roundToInt (dest.getWidth()), juce::roundToInt (dest.getHeight()));

    g.saveState();
    g.reduceClipRegion (clip);

    if (! g.isClipEmpty())
        g.drawImageTransformed (img, transform, false);

    g.restoreState();
}
