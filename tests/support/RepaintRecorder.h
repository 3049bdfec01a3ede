#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Set as a component's cached image, collects the areas the component asks to
    repaint instead of handing them to a window (the component owns it once set). */
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    explicit RepaintRecorder (juce::Component& c) : component (c) {}

    void paint (juce::Graphics&) override {}

    bool invalidateAll() override
    {
        areas.add (component.getLocalBounds());
        return false;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area.getIntersection (component.getLocalBounds()));
        return false;
    }

    void releaseResources() override {}

    /** The collected rectangles' area over the component's area (overlaps counted twice). */
    double share() const
    {
        double area = 0.0;
        for (const auto& r : areas)
            area += (double) r.getWidth() * r.getHeight();
        return area / ((double) component.getWidth() * component.getHeight());
    }

    juce::Component& component;
    juce::RectangleList<int> areas;
};
