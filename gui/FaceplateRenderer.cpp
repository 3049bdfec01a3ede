#include "FaceplateRenderer.h"

#include "plugin/ResourcesFolder.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
    juce::Image decode (const juce::File& file)
    {
        // The loader picks the format from the content and gives a null image for a
        // missing or broken file.
        return juce::ImageFileFormat::loadFrom (file);
    }

    // The image resampled into a new one of the destination's size in physical pixels,
    // as drawing it scaled into that rectangle would resample it: over transparency,
    // or, in an RGB copy, over black.
    juce::Image scaledCopy (const juce::Image& source, juce::Rectangle<int> destination, float pixelScale,
                            juce::Image::PixelFormat format)
    {
        if (! source.isValid() || destination.isEmpty())
            return {};

        const auto width = juce::jmax (1, juce::roundToInt ((float) destination.getWidth() * pixelScale));
        const auto height = juce::jmax (1, juce::roundToInt ((float) destination.getHeight() * pixelScale));

        juce::Image copy (format, width, height, true);
        {
            juce::Graphics g (copy);
            g.drawImage (source, 0, 0, width, height, 0, 0, source.getWidth(), source.getHeight());
        }
        return copy;
    }
}

std::shared_ptr<const FaceplateRenderer> FaceplateRenderer::shared()
{
    return shared (findResourcesFolder());
}

std::shared_ptr<const FaceplateRenderer> FaceplateRenderer::shared (const juce::File& resourcesFolder)
{
    // One slot for the whole process. It holds the set weakly, so the set goes with
    // its last holder; the lock makes an instance constructed on another thread
    // wait for the decoding under way rather than decode a second copy.
    static std::mutex lock;
    static std::weak_ptr<const FaceplateRenderer> current;
    static juce::File currentFolder;

    const std::lock_guard<std::mutex> guard (lock);

    if (auto set = current.lock(); set != nullptr && currentFolder == resourcesFolder && set->compositeImage.isValid())
        return set;

    auto set = std::make_shared<FaceplateRenderer>();
    set->loadFrom (resourcesFolder);

    // Only the composite of these two is ever drawn.
    if (set->compositeImage.isValid())
    {
        set->baseImage = {};
        set->shadowImage = {};
    }

    current = set;
    currentFolder = resourcesFolder;
    return set;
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

juce::Rectangle<int> FaceplateRenderer::truncated (const juce::Rectangle<float>& r)
{
    return { (int) r.getX(), (int) r.getY(), (int) r.getWidth(), (int) r.getHeight() };
}

void FaceplateRenderer::makeWindowImages (float pixelScale)
{
    windowPixelScale = pixelScale;

    // The window is black behind the faceplate, so its copy is made over black: opaque
    // pixels, which paint copies instead of blending.
    windowComposite = scaledCopy (compositeImage, truncated (baseRect), pixelScale, juce::Image::RGB);

    ledVisibleArea.clear();

    // Tiles of 48 design pixels (29 window pixels at the opening size): finer tiles
    // repaint less area but make more rectangles, and the software renderer clips
    // every image it draws against each of them.
    const auto windowScale = baseRect.getWidth() / (float) FaceplateLayout::designWidth;
    const auto tileSize = juce::roundToInt (juce::jmax (8.0f, 48.0f * windowScale) * pixelScale);

    for (int k = 0; k < FaceplateLayout::numLeds; ++k)
    {
        const auto destination = truncated (ledRects[k]);
        windowLeds[k] = scaledCopy (ledImages[k], destination, pixelScale, juce::Image::ARGB);
        ledVisibleAreas[k].clear();

        for (const auto& r : visibleArea (windowLeds[k], tileSize))
            ledVisibleAreas[k].add ((r.toFloat() / pixelScale).getSmallestIntegerContainer() + destination.getPosition());

        ledVisibleAreas[k].clipTo (destination);
        ledVisibleArea.add (ledVisibleAreas[k]);
    }
}

juce::RectangleList<int> FaceplateRenderer::visibleArea (const juce::Image& image, int tileSize)
{
    juce::RectangleList<int> area;

    if (! image.isValid() || tileSize < 1)
        return area;

    if (! image.hasAlphaChannel())
    {
        area.add (image.getBounds());
        return area;
    }

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto columns = (data.width + tileSize - 1) / tileSize;
    std::vector<bool> visibleTile ((size_t) columns);

    for (int top = 0; top < data.height; top += tileSize)
    {
        const auto bottom = juce::jmin (data.height, top + tileSize);
        std::fill (visibleTile.begin(), visibleTile.end(), false);

        for (int y = top; y < bottom; ++y)
        {
            const auto* line = data.getLinePointer (y);

            for (int x = 0; x < data.width; ++x)
            {
                const auto* pixel = line + x * data.pixelStride;
                const auto alpha = data.pixelFormat == juce::Image::SingleChannel
                                       ? *pixel
                                       : reinterpret_cast<const juce::PixelARGB*> (pixel)->getAlpha();

                if (alpha != 0)
                {
                    visibleTile[(size_t) (x / tileSize)] = true;
                    x = (x / tileSize + 1) * tileSize - 1; // the rest of this tile is decided
                }
            }
        }

        for (int column = 0; column < columns;)
        {
            if (! visibleTile[(size_t) column])
            {
                ++column;
                continue;
            }

            const auto first = column;
            while (column < columns && visibleTile[(size_t) column])
                ++column;

            const auto left = first * tileSize;
            area.add ({ left, top, juce::jmin (data.width, column * tileSize) - left, bottom - top });
        }
    }

    area.consolidate();
    return area;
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
