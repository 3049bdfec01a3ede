/*
 * Paints a talkbox faceplate with JUCE vector drawing and saves it as PNG files: a base picture, a
 * shadow layer, strips of knob and mouth frames, and a lit overlay for each lamp. writeAll()
 * drives the work, asking each draw function for an image and then encoding and storing it.
 * Positions come from FaceplateLayout and from the constants below, in design pixels. The lamp
 * painters take a lit flag and draw both looks from the same geometry, so an overlay lands exactly
 * on its unlit twin in the base. The typefaces loaded by the constructor serve all the text.
 */
#include "ArtworkGenerator.h"

#include "gui/FaceplateLayout.h"

namespace
{
    using juce::Colour;
    using juce::Path;
    using juce::Rectangle;

    constexpr float pi = juce::MathConstants<float>::pi;

    // Palette of the unit: charcoal enclosure, silkscreen grey, amber lamps, red neon lips.
    const Colour enclosureTop   { 0xff2a2b30 };
    const Colour enclosureBottom{ 0xff17181b };
    const Colour panelFill      { 0xff1b1c20 };
    const Colour panelEdge      { 0xff3a3c43 };
    const Colour recessFill     { 0xff0d0e10 };
    const Colour silkscreen     { 0xffb4b7bf };
    const Colour silkscreenDim  { 0xff7d8088 };
    const Colour amber          { 0xffffa23e };
    const Colour amberHot       { 0xffffe2b8 };
    const Colour amberDark      { 0xff4a3320 };
    const Colour neonRed        { 0xffff3558 };

    // One effect panel of the lower deck. The index into names is the knob's place in its section,
    // so knob k of section s is control s * 5 + k, and the order here must match
    // FaceplateLayout::knobSrc and labelPlacement.
    struct Section
    {
        Rectangle<float> panel;
        const char* title;
        const char* names[5];
    };

    // The panels run from left to right, and drawBase() relies on that order when it puts the
    // chain arrows midway between neighbours. The section index also picks the header lamp: LED 3
    // + section.
    const Section sections[4] = {
        { { 172.0f, 786.0f, 378.0f, 214.0f }, "EQ",       { "MIX", "GAIN", "LO PASS", "BELL", "HI PASS" } },
        { { 578.0f, 786.0f, 343.0f, 214.0f }, "COLOR",    { "MIX", "GAIN", "TYPE", "DRIVE", "TONE" } },
        { { 999.0f, 786.0f, 343.0f, 214.0f }, "COMPRESS", { "MIX", "GAIN", "THRESH", "ATTACK", "RELEASE" } },
        { { 1371.0f, 786.0f, 378.0f, 214.0f }, "SPACE",   { "MIX", "GAIN", "TYPE", "TAIL", "WIDTH" } }
    };

    // Entries 0 to 4 name the synth panel's knobs and 5 to 9 the voice panel's, in the same order
    // as synthKnobSrc.
    const char* const synthNames[10] = { "UNISON", "WAVE", "LEGATO", "GLIDE", "BEND",
                                         "CHARACTER", "PITCH", "FORMANT", "MIC POS", "GATE" };

    // Placement of each control's value label (0 above, 1 below, 2 left, 3 right).
    constexpr int labelPlacement[30] = { 2, 3, 1, 1, 1,  2, 3, 1, 1, 1,  2, 3, 1, 1, 1,  2, 3, 1, 1, 1,
                                         0, 0, 0, 2, 3,  0, 0, 0, 2, 3 };

    // The two upper panels mirror each other about x = 960: one starts at 262, the other ends at
    // 1658, which is 1920 - 262.
    const Rectangle<float> synthPanel { 262.0f, 156.0f, 342.0f, 220.0f };
    const Rectangle<float> voicePanel { 1316.0f, 156.0f, 342.0f, 220.0f };
    // Shared by drawDeckNeon(), which runs the tube along this outline, and drawBase(), which
    // insets the raised plate from it. Changing it moves both together.
    const Rectangle<float> deckOutline { 126.0f, 16.0f, 1668.0f, 656.0f };
    // Centre of the sound wave arcs. It is a constant of its own and does not follow
    // FaceplateLayout::mouthSrc, so moving the display means changing this as well.
    const juce::Point<float> mouthCentre { 960.0f, 320.5f };
    constexpr float wellRadius = 24.0f;

    // Controls 0 to 19 are the effect knobs and 20 to 29 map to entries 0 to 9 of synthKnobSrc, so
    // control 27 reads entry 7. There is no range check; callers must stay within 0 to 29.
    Rectangle<float> controlRect (int control)
    {
        return control < 20 ? FaceplateLayout::knobSrc[control] : FaceplateLayout::synthKnobSrc[control - 20];
    }

    // Where the window puts a knob's value label, in design pixels.
    Rectangle<float> labelRect (int control)
    {
        const auto k = controlRect (control);
        // The label is half as high as the knob and stands 15% of the knob's height away from it.
        // For a 40 px high knob at y = 100 with placement 1, lh is 20 and gap is 6, so the label
        // runs from y = 146 to 166.
        const auto lh = k.getHeight() * 0.5f;
        const auto gap = k.getHeight() * 0.15f;

        switch (labelPlacement[control])
        {
            case 0:  return { k.getCentreX() - k.getWidth() * 1.3f, k.getY() - lh - gap, k.getWidth() * 2.6f, lh };
            case 1:  return { k.getCentreX() - k.getWidth() * 1.3f, k.getBottom() + gap, k.getWidth() * 2.6f, lh };
            // The x offset takes in the full label width plus the gap, so the label's right edge
            // stops one gap short of the knob. Adding half of lh, a quarter of the knob's height,
            // centres it vertically on the knob.
            case 2:  return { k.getX() - k.getWidth() * 1.8f - gap, k.getY() + lh * 0.5f, k.getWidth() * 1.8f, lh };
            default: return { k.getRight() + gap, k.getY() + lh * 0.5f, k.getWidth() * 1.8f, lh };
        }
    }

    // Angles are in radians, clockwise from twelve o'clock, because y grows downwards: 0 gives the
    // top of the circle and pi / 2 the right side. This matches the convention of
    // Path::addCentredArc().
    juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
    {
        return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
    }

    // Turns a line into the filled outline of its stroke, with round joints and ends. The lamps
    // need this form because glow() blurs the filled area of a path, and the outline makes it
    // follow the tube instead of the region it encloses.
    Path strokeOf (const Path& p, float thickness)
    {
        Path out;
        juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (out, p);
        return out;
    }

    // A drop shadow with no offset spreads evenly around the shape and so reads as light. It
    // paints just the blur, so callers fill the shape itself afterwards, on top.
    void glow (juce::Graphics& g, const Path& p, Colour c, int radius)
    {
        juce::DropShadow (c, radius, {}).drawForPath (g, p);
    }

    void fillRecess (juce::Graphics& g, const Path& p)
    {
        g.setColour (recessFill.withAlpha (0.42f));
        g.fillPath (p);
    }

    // Horizontal brushing: each row of the area gets one small seeded brightness offset,
    // so rows stay uniform and the PNG stays small.
    void brush (juce::Image& img, Rectangle<int> area, juce::int64 seed, float depth)
    {
        // The fixed seed makes the row pattern the same on each run, so regenerating the artwork
        // does not change the brushing.
        juce::Random random (seed);
        const juce::Image::BitmapData data (img, juce::Image::BitmapData::readWrite);
        // Direct pixel access does no clipping of its own, so the area is cut to the image before
        // the loops run.
        area = area.getIntersection ({ 0, 0, img.getWidth(), img.getHeight() });

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            // One draw per row, outside the x loop, gives the offset a range of -depth to +depth.
            // With a depth of 0.035, a random value of 0.75 gives +0.0175, a slightly brighter
            // row.
            const auto offset = (random.nextFloat() - 0.5f) * 2.0f * depth;

            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = data.getPixelColour (x, y);
                // brighter() and darker() both expect an amount of zero or more, so the sign of
                // the offset picks the call and is removed before darker().
                data.setPixelColour (x, y, offset > 0.0f ? c.brighter (offset) : c.darker (-offset));
            }
        }
    }

    void drawScrew (juce::Graphics& g, juce::Point<float> c, float r, float slotAngle)
    {
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillEllipse (c.x - r - 1.0f, c.y - r, 2.0f * r + 2.0f, 2.0f * r + 2.5f);
        g.setGradientFill ({ Colour (0xff9a9ca3), c.x - r, c.y - r, Colour (0xff3b3d42), c.x + r, c.y + r, false });
        g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
        Path slot;
        // The slot is built around the origin so that it turns about its own middle. The transform
        // below must rotate first and move to the screw second; the other way round it would swing
        // around the image's corner.
        slot.addRoundedRectangle (-r * 0.75f, -r * 0.14f, r * 1.5f, r * 0.28f, r * 0.1f);
        g.setColour (Colour (0xff202124));
        g.fillPath (slot, juce::AffineTransform::rotation (slotAngle).translated (c));
    }
}

ArtworkGenerator::ArtworkGenerator()
{
    // Fixed font files keep the text identical on every machine; the named face is
    // only a fallback where the files are absent.
    const juce::File folder ("/usr/share/fonts/truetype/dejavu");
    const auto loadFace = [&folder] (const char* file, bool isBold) -> juce::Typeface::Ptr
    {
        juce::MemoryBlock data;

        // Both an unreadable file and data that yields no typeface fall through to the named font
        // below, so the function has one fallback path for either failure.
        if (folder.getChildFile (file).loadFileAsData (data))
            if (auto face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()))
                return face;

        return juce::Font ("DejaVu Sans", 12.0f, isBold ? juce::Font::bold : juce::Font::plain).getTypefacePtr();
    };

    regular = loadFace ("DejaVuSans.ttf", false);
    bold = loadFace ("DejaVuSans-Bold.ttf", true);
}

// Picks the loaded typeface by weight, so bold text uses the real bold face instead of a style
// flag on the regular one.
juce::Font ArtworkGenerator::font (float height, bool isBold) const
{
    return juce::Font (isBold ? bold : regular).withHeight (height);
}

// Returns the text as outlines so that it can be blurred by glow(), shifted or scaled, which
// drawText() does not offer. The last two arguments allow one line and no horizontal squeezing, so
// the area must be wide enough for the text at its full width.
juce::Path ArtworkGenerator::textPath (const juce::String& text, float height, bool isBold, float kerning,
                                       juce::Rectangle<float> area, juce::Justification justification) const
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font (height, isBold).withExtraKerningFactor (kerning), text,
                          area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification, 1, 1.0f);
    Path p;
    glyphs.createPath (p);
    return p;
}

// Maps a frame from 0 to 127 to a pointer angle. Frame 0 gives 216 degrees, at the lower left, and
// frame 127 gives 504, which is 144 degrees, at the lower right; the sweep of 288 degrees passes
// the top between frames 63 and 64. The scale dots and the knob frames both use it, so they stay
// aligned.
float ArtworkGenerator::frameAngle (int frame)
{
    return pi * 1.2f + (float) frame / 127.0f * (pi * 1.6f);
}

//==============================================================================
// Lamps: each has an unlit look on the base and a lit look on its LED overlay.

void ArtworkGenerator::drawDeckNeon (juce::Graphics& g, bool lit) const
{
    // The lit and unlit looks share this path and the 4 px tube width. Changing either in one
    // branch alone would leave the overlay beside the tube painted on the base.
    Path tube;
    tube.addRoundedRectangle (deckOutline, 38.0f);

    if (lit)
    {
        // The layers go from wide to narrow: the blur, the amber tube, then a pale core 1.6 px
        // wide that makes the middle look hottest.
        glow (g, strokeOf (tube, 6.0f), amber.withAlpha (0.9f), 10);
        g.setColour (amber);
        g.fillPath (strokeOf (tube, 4.0f));
        g.setColour (amberHot);
        g.fillPath (strokeOf (tube, 1.6f));
    }
    else
    {
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.fillPath (strokeOf (tube, 7.0f));
        g.setColour (amberDark);
        g.fillPath (strokeOf (tube, 4.0f));
        g.setColour (Colour (0xff6a4c30).withAlpha (0.6f));
        // The thin highlight is moved up and to the left, so the unlit tube looks round and lit
        // from the top left.
        g.fillPath (strokeOf (tube, 1.2f), juce::AffineTransform::translation (-0.6f, -0.8f));
    }
}

void ArtworkGenerator::drawSoundWaves (juce::Graphics& g, bool lit) const
{
    // Three arcs each side of the display, like sound leaving the mouth.
    for (int side = 0; side < 2; ++side)
    {
        for (int i = 0; i < 3; ++i)
        {
            // The radii are 196, 248 and 300, and the line widths below fall from 7 to 5.5 to 4,
            // so the waves thin out as they travel.
            const auto r = 196.0f + 52.0f * (float) i;
            // The half angle is chosen so that the arcs all end 84 px above and below the centre.
            // For r = 196, asin(84 / 196) is about 25 degrees; for r = 300 it is about 16. The
            // 0.95 limit keeps the argument of asin() in range should a radius drop below about
            // 88.
            const auto span = std::asin (juce::jmin (0.95f, 84.0f / r));
            // Minus pi / 2 points to the left of the display and plus pi / 2 to the right.
            const auto mid = side == 0 ? -pi * 0.5f : pi * 0.5f;
            Path arc;
            arc.addCentredArc (mouthCentre.x, mouthCentre.y, r, r, 0.0f, mid - span, mid + span, true);
            const auto width = 7.0f - 1.5f * (float) i;

            if (lit)
            {
                glow (g, strokeOf (arc, width + 2.0f), amber.withAlpha (0.85f), 9);
                g.setColour (amber);
                g.fillPath (strokeOf (arc, width));
                g.setColour (amberHot);
                g.fillPath (strokeOf (arc, width * 0.35f));
            }
            else
            {
                g.setColour (juce::Colours::black.withAlpha (0.75f));
                g.fillPath (strokeOf (arc, width + 3.0f));
                g.setColour (amberDark);
                g.fillPath (strokeOf (arc, width));
            }
        }
    }
}

void ArtworkGenerator::drawNameplate (juce::Graphics& g, bool lit) const
{
    // The word area ends at y = 646, where the small line below it begins, and both fit inside the
    // plate that drawBase() paints before calling this.
    const Rectangle<float> wordArea { 660.0f, 594.0f, 600.0f, 52.0f };
    const auto word = textPath ("ZORVEL", 50.0f, true, 0.32f, wordArea, juce::Justification::centred);
    const auto sub = textPath ("DAVIRU  TALKBOX  REVUDUVI", 13.0f, true, 0.45f,
                               { 660.0f, 646.0f, 600.0f, 16.0f }, juce::Justification::centred);

    if (lit)
    {
        glow (g, word, amber.withAlpha (0.95f), 12);
        g.setColour (amber);
        g.fillPath (word);
        g.setColour (amberHot.withAlpha (0.85f));
        // Squeezing the word by 1.5% about y = 620, the middle of wordArea, leaves a thin rim of
        // the amber fill visible above and below the paler face.
        g.fillPath (word, juce::AffineTransform::scale (1.0f, 0.985f, 960.0f, 620.0f));
        glow (g, sub, amber.withAlpha (0.6f), 5);
        g.setColour (amberHot);
        g.fillPath (sub);
    }
    else
    {
        // Unlit glass letters: dark, with a lit edge below and a shadow above.
        g.setColour (juce::Colours::black.withAlpha (0.85f));
        g.fillPath (word, juce::AffineTransform::translation (0.0f, -1.5f));
        g.setColour (Colour (0xff4d4f56));
        g.fillPath (word, juce::AffineTransform::translation (0.0f, 1.0f));
        g.setGradientFill ({ Colour (0xff3a3531), 0.0f, wordArea.getY(), Colour (0xff24211f), 0.0f, wordArea.getBottom(), false });
        g.fillPath (word);
        g.setColour (silkscreenDim);
        g.fillPath (sub);
    }
}

// Paints a section's title and the lamp dot beside it. The section must be 0 to 3, because it
// indexes sections and, times five, knobSrc.
void ArtworkGenerator::drawSectionHeader (juce::Graphics& g, int section, bool lit) const
{
    const auto& s = sections[section];
    // The header is centred over the last three knobs of the section, from the left edge of the
    // third to the right edge of the fifth, and not over the panel.
    const auto first = FaceplateLayout::knobSrc[section * 5 + 2];
    const auto last = FaceplateLayout::knobSrc[section * 5 + 4];
    const auto centreX = (first.getX() + last.getRight()) * 0.5f;
    const auto f = font (17.0f, true).withExtraKerningFactor (0.22f);
    const auto width = f.getStringWidthFloat (s.title);
    // The title moves 9 px right to make room for the lamp, whose centre lies 13 px before it. The
    // pair then reaches from 8.5 px left of the plain text span to about 9 px right of it, so it
    // stays centred as a whole. The extra 4 px of width keep the text from being cut, since
    // textPath() does not squeeze.
    const Rectangle<float> area { centreX - width * 0.5f + 9.0f, 801.0f, width + 4.0f, 24.0f };
    const auto title = textPath (s.title, 17.0f, true, 0.22f, area, juce::Justification::centredLeft);
    const juce::Point<float> lamp { area.getX() - 13.0f, area.getCentreY() };

    if (lit)
    {
        glow (g, title, amber.withAlpha (0.9f), 7);
        g.setColour (amberHot);
        g.fillPath (title);
        Path dot;
        // The dot has the same centre and the same 9 px diameter as the amberDark dot of the unlit
        // branch, so the overlay covers it fully.
        dot.addEllipse (lamp.x - 4.5f, lamp.y - 4.5f, 9.0f, 9.0f);
        glow (g, dot, amber, 8);
        g.setColour (amber);
        g.fillPath (dot);
        g.setColour (amberHot);
        g.fillEllipse (lamp.x - 2.0f, lamp.y - 2.5f, 4.0f, 4.0f);
    }
    else
    {
        g.setColour (Colour (0xffc98a4a));
        g.fillPath (title);
        g.setColour (juce::Colours::black.withAlpha (0.8f));
        g.fillEllipse (lamp.x - 6.0f, lamp.y - 6.0f, 12.0f, 12.0f);
        g.setColour (amberDark);
        g.fillEllipse (lamp.x - 4.5f, lamp.y - 4.5f, 9.0f, 9.0f);
    }
}

//==============================================================================
// Faceplate parts.

void ArtworkGenerator::drawEffectSection (juce::Graphics& g, int section) const
{
    // Layers go from back to front: panel, readout windows, header, then seat rings, dots and
    // legends. The knobs themselves are not painted here, since their frames live in separate
    // strips.
    const auto& s = sections[section];
    Path panel;
    panel.addRoundedRectangle (s.panel, 14.0f);
    g.setGradientFill ({ Colour (0xff222328), 0.0f, s.panel.getY(), Colour (0xff18191c), 0.0f, s.panel.getBottom(), false });
    g.fillPath (panel);
    g.setColour (panelEdge);
    g.strokePath (panel, juce::PathStrokeType (1.5f));
    // Colours are written as alpha, red, green, blue. An alpha of 0x22 is 34 of 255, so this white
    // line along the top edge is about 13% opaque.
    g.setColour (Colour (0x22ffffff));
    g.drawLine (s.panel.getX() + 14.0f, s.panel.getY() + 1.5f, s.panel.getRight() - 14.0f, s.panel.getY() + 1.5f, 1.0f);

    // Dark readout windows where the value labels appear.
    Path recess;

    // The windows are gathered into one path and filled once, because the fill is translucent:
    // filled one by one, any overlap would come out darker than the rest.
    for (int k = 0; k < 5; ++k)
        recess.addRoundedRectangle (labelRect (section * 5 + k).expanded (2.0f, 1.5f), 4.0f);

    fillRecess (g, recess);

    drawSectionHeader (g, section, false);

    for (int k = 0; k < 5; ++k)
    {
        const auto control = section * 5 + k;
        const auto r = FaceplateLayout::knobSrc[control];
        const auto centre = r.getCentre();
        // The same radius as in drawKnobFrame(), which also leaves 1.5 design pixels free around
        // the knob. The ring and dots are measured from it, so the two margins must change
        // together.
        const auto knobRadius = juce::jmin (r.getWidth(), r.getHeight()) * 0.5f - 1.5f;

        // Seat ring under the knob and its scale dots.
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        // Adding 6 px to the diameter lets the ring show 3 px around the knob; the dots follow at
        // 6.5 px from the knob's edge, outside the ring.
        g.fillEllipse (Rectangle<float> (knobRadius * 2.0f + 6.0f, knobRadius * 2.0f + 6.0f).withCentre (centre));

        // Controls 7 and 17 are the two knobs labelled TYPE. They get three large dots, at the
        // start, middle and end of the sweep, in place of the scale of eleven.
        const auto isChoice = control == 7 || control == 17;
        // The second knob of each section is labelled GAIN, and its middle dot is drawn large to
        // mark the centre. With eleven dots, dots / 2 is 5, the sixth dot.
        const auto isBipolar = k == 1;
        const int dots = isChoice ? 3 : 11;

        for (int d = 0; d < dots; ++d)
        {
            // The dot's position goes through a whole frame number, so it sits where the pointer
            // of that frame points. Dot 3 of 11 gives 127 * 3 / 10 = 38.1, so frame 38, at about
            // 302 degrees, up on the left. dots must be at least 2, or this divides by zero.
            const auto a = frameAngle (juce::roundToInt (127.0f * (float) d / (float) (dots - 1)));
            const auto p = onCircle (centre, knobRadius + 6.5f, a);
            const auto big = d == 0 || d == dots - 1 || isChoice || (isBipolar && d == dots / 2);
            const auto dr = big ? 1.6f : 1.0f;
            g.setColour (big ? silkscreen : silkscreenDim);
            g.fillEllipse (p.x - dr, p.y - dr, 2.0f * dr, 2.0f * dr);
        }

        // Legend: top-row names fit in the gap between the rows, bottom-row names sit
        // under their readout window.
        const auto below = labelPlacement[control] == 1;
        // The window is painted 1.5 px larger than labelRect() above and below, so an offset of
        // 3.5 leaves 2 px between it and the legend.
        const auto y = below ? labelRect (control).getBottom() + 3.5f : r.getBottom() + 2.5f;
        g.setColour (silkscreen);
        g.setFont (font (11.0f, true).withExtraKerningFactor (0.12f));
        g.drawText (s.names[k], Rectangle<float> (centre.x - 45.0f, y, 90.0f, 13.0f), juce::Justification::centred, false);
    }

    // Small engraved emblems in the wide outer sections.
    g.setColour (silkscreenDim);

    if (section == 0)
    {
        Path curve;
        const Rectangle<float> box { 196.0f, 918.0f, 76.0f, 34.0f };
        curve.startNewSubPath (box.getX(), box.getBottom() - 8.0f);

        for (int i = 1; i <= 40; ++i)
        {
            const auto t = (float) i / 40.0f;
            // A Gaussian bump: at t = 0.5 it is 1 and lifts the curve by 22 px, while at either
            // end exp(-6.25) is about 0.002, so the line starts and finishes almost on the
            // baseline without a visible step.
            const auto bell = std::exp (-std::pow ((t - 0.5f) * 5.0f, 2.0f));
            curve.lineTo (box.getX() + t * box.getWidth(), box.getBottom() - 8.0f - bell * 22.0f);
        }

        g.strokePath (curve, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.drawLine (box.getX(), box.getBottom() - 3.0f, box.getRight(), box.getBottom() - 3.0f, 1.0f);
    }
    else if (section == 3)
    {
        const Rectangle<float> box { 1650.0f, 918.0f, 76.0f, 34.0f };

        for (int i = 0; i < 9; ++i)
        {
            // The bars shrink exponentially, like an echo dying away: 26 px for the first, about
            // 19 for the second and 2 for the ninth.
            const auto h = 26.0f * std::exp (-0.32f * (float) i);
            g.fillRoundedRectangle (box.getX() + (float) i * 8.5f, box.getBottom() - 3.0f - h, 4.5f, h, 1.5f);
        }
    }
}

// Paints one of the two upper panels. The flag picks three things that must agree: the panel's
// rectangle, controls 20 to 24 or 25 to 29 for the label windows, and entries 0 to 4 or 5 to 9 for
// knobs and names.
void ArtworkGenerator::drawVoicePanel (juce::Graphics& g, bool synthSide) const
{
    const auto panelArea = synthSide ? synthPanel : voicePanel;
    Path panel;
    panel.addRoundedRectangle (panelArea, 16.0f);
    g.setGradientFill ({ Colour (0xff232429), 0.0f, panelArea.getY(), Colour (0xff18191c), 0.0f, panelArea.getBottom(), false });
    g.fillPath (panel);
    g.setColour (panelEdge);
    g.strokePath (panel, juce::PathStrokeType (1.5f));

    const int first = synthSide ? 20 : 25;
    Path recess;

    for (int k = 0; k < 5; ++k)
        recess.addRoundedRectangle (labelRect (first + k).expanded (2.0f, 1.5f), 4.0f);

    fillRecess (g, recess);

    g.setColour (Colour (0xffc98a4a));
    g.setFont (font (15.0f, true).withExtraKerningFactor (0.25f));
    g.drawText (synthSide ? "SYNTH" : "VOICE", Rectangle<float> (panelArea.getX(), panelArea.getY() + 8.0f, panelArea.getWidth(), 20.0f),
                juce::Justification::centred, false);

    for (int k = 0; k < 5; ++k)
    {
        const auto r = FaceplateLayout::synthKnobSrc[(synthSide ? 0 : 5) + k];
        // The centre is all that is taken from the layout rectangle. The well has the fixed radius
        // wellRadius, so resizing synthKnobSrc moves the label windows but leaves the wells as
        // they are.
        const auto c = r.getCentre();

        // A dark well with a bevelled rim for the white vector arcs.
        g.setGradientFill ({ Colour (0xff050506), c.x, c.y - wellRadius, Colour (0xff3d3f46), c.x, c.y + wellRadius, false });
        g.fillEllipse (Rectangle<float> (2.0f * wellRadius + 5.0f, 2.0f * wellRadius + 5.0f).withCentre (c));
        g.setGradientFill ({ Colour (0xff040405), c.x, c.y - wellRadius, Colour (0xff111215), c.x, c.y + wellRadius, false });
        g.fillEllipse (Rectangle<float> (2.0f * wellRadius, 2.0f * wellRadius).withCentre (c));

        g.setColour (silkscreen);
        g.setFont (font (11.0f, true).withExtraKerningFactor (0.12f));
        g.drawText (synthNames[(synthSide ? 0 : 5) + k], Rectangle<float> (c.x - 45.0f, c.y + wellRadius + 4.0f, 90.0f, 13.0f),
                    juce::Justification::centred, false);
    }
}

void ArtworkGenerator::drawPresetBar (juce::Graphics& g) const
{
    using namespace FaceplateLayout;
    // The bar spans everything from the menu button to the next button, so these two must stay the
    // outermost controls for the others to lie on it.
    const auto bar = burgerSrc.getUnion (nextSrc);
    const auto housing = bar.expanded (8.0f, 8.0f);

    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRoundedRectangle (housing.translated (0.0f, 2.0f).expanded (1.0f), 13.0f);
    g.setGradientFill ({ Colour (0xff34363c), 0.0f, housing.getY(), Colour (0xff1c1d21), 0.0f, housing.getBottom(), false });
    g.fillRoundedRectangle (housing, 12.0f);
    g.setColour (Colour (0xff4a4c53));
    g.drawRoundedRectangle (housing.reduced (0.5f), 12.0f, 1.0f);
    g.setColour (Colour (0xff0e0f11));
    g.fillRoundedRectangle (bar, 7.0f);

    // The light field behind the preset name (drawn in black by the window).
    const auto field = dropdownSrc.reduced (2.0f, 3.0f);
    g.setGradientFill ({ Colour (0xffe9e8e0), 0.0f, field.getY(), Colour (0xffcfcfc6), 0.0f, field.getBottom(), false });
    g.fillRoundedRectangle (field, 4.0f);
    // A shadow that fades out over the top 6 px of the field, so the light area looks set behind
    // the housing.
    g.setGradientFill ({ Colour (0x50000000), 0.0f, field.getY(), Colour (0x00000000), 0.0f, field.getY() + 6.0f, false });
    g.fillRoundedRectangle (field.withHeight (6.0f), 4.0f);

    // This colour stays set for the menu, disk and triangle icons below; a colour change between
    // them would tint the rest.
    const auto iconColour = Colour (0xffd2d4da);
    g.setColour (iconColour);

    // Menu: three bars.
    for (int i = -1; i <= 1; ++i)
        g.fillRoundedRectangle (Rectangle<float> (18.0f, 2.6f).withCentre (burgerSrc.getCentre().translated (0.0f, 6.0f * (float) i)), 1.3f);

    // Save: a disk.
    {
        const auto c = saveSrc.getCentre();
        Path disk;
        disk.startNewSubPath (c.x - 9.0f, c.y - 9.0f);
        disk.lineTo (c.x + 5.5f, c.y - 9.0f);
        disk.lineTo (c.x + 9.0f, c.y - 5.5f);
        disk.lineTo (c.x + 9.0f, c.y + 9.0f);
        disk.lineTo (c.x - 9.0f, c.y + 9.0f);
        disk.closeSubPath();
        g.strokePath (disk, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.fillRect (Rectangle<float> (c.x - 4.5f, c.y - 9.0f, 8.0f, 5.5f));
        g.fillRoundedRectangle (Rectangle<float> (c.x - 5.5f, c.y + 1.5f, 11.0f, 7.5f), 1.0f);
    }

    // Previous and next: triangles.
    for (int dir = -1; dir <= 1; dir += 2)
    {
        const auto c = (dir < 0 ? prevSrc : nextSrc).getCentre();
        Path tri;
        // The sign of dir mirrors the triangle: the tip lies 6 px towards dir and the base 5 px
        // away from it, so -1 points left and +1 points right.
        tri.addTriangle (c.x + 6.0f * (float) dir, c.y, c.x - 5.0f * (float) dir, c.y - 7.0f, c.x - 5.0f * (float) dir, c.y + 7.0f);
        // Filling the outline as well as the triangle rounds its corners and grows it by 0.6 px on
        // each side.
        g.fillPath (strokeOf (tri, 1.2f));
        g.fillPath (tri);
    }

    // Seams between the buttons.
    g.setColour (Colour (0xff2b2c31));

    // A seam lies on the left edge of each of these three buttons and stops 7 px short of the
    // bar's top and bottom.
    for (auto x : { saveSrc.getX(), prevSrc.getX(), nextSrc.getX() })
        g.fillRect (Rectangle<float> (x - 0.5f, bar.getY() + 7.0f, 1.0f, bar.getHeight() - 14.0f));
}

void ArtworkGenerator::drawDisplay (juce::Graphics& g) const
{
    const auto glass = FaceplateLayout::mouthSrc;
    // drawShadows() uses the same margin of 18 px for the bezel's shadow, so the two must change
    // together.
    const auto bezel = glass.expanded (18.0f, 18.0f);

    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.fillRoundedRectangle (bezel.expanded (3.0f).translated (0.0f, 2.0f), 22.0f);
    g.setGradientFill ({ Colour (0xff6a6d74), 0.0f, bezel.getY(), Colour (0xff1f2024), 0.0f, bezel.getBottom(), false });
    g.fillRoundedRectangle (bezel, 20.0f);
    g.setGradientFill ({ Colour (0xff2b2c31), 0.0f, bezel.getY(), Colour (0xff3c3e44), 0.0f, bezel.getBottom(), false });
    g.fillRoundedRectangle (bezel.reduced (3.0f), 17.0f);
    g.setColour (Colour (0xff050506));
    g.fillRoundedRectangle (glass.expanded (3.0f), 12.0f);

    // The lit screen: a warm glow from its centre.
    juce::ColourGradient screen (Colour (0xff6e1e30), glass.getCentreX(), glass.getCentreY(),
                                 Colour (0xff100609), glass.getX(), glass.getY(), true);
    screen.addColour (0.6, Colour (0xff2e0d16));
    g.setGradientFill (screen);
    g.fillRoundedRectangle (glass, 10.0f);

    // Scan lines and a faint grid.
    g.saveState();
    Path clip;
    clip.addRoundedRectangle (glass, 10.0f);
    g.reduceClipRegion (clip);
    g.setColour (juce::Colours::black.withAlpha (0.22f));

    for (auto y = glass.getY(); y < glass.getBottom(); y += 3.0f)
        g.fillRect (Rectangle<float> (glass.getX(), y, glass.getWidth(), 1.0f));

    g.setColour (Colour (0x14ff6070));

    for (auto x = glass.getX() + 13.0f; x < glass.getRight(); x += 24.0f)
        g.fillRect (Rectangle<float> (x, glass.getY(), 1.0f, glass.getHeight()));

    g.restoreState();
}

//==============================================================================

juce::Image ArtworkGenerator::drawBase()
{
    using namespace FaceplateLayout;
    // The base has no alpha channel and starts out black, so the area outside the rounded
    // enclosure stays black. Many positions in this function are fixed numbers built around a
    // centre of 960, 540 and do not scale with designWidth or designHeight.
    juce::Image img (juce::Image::RGB, designWidth, designHeight, true);

    {
        // This block ends the first Graphics before brush() reads and writes the pixels directly;
        // drawing resumes with a new one afterwards.
        juce::Graphics g (img);
        g.fillAll (juce::Colours::black);

        const Rectangle<float> unit { 4.0f, 4.0f, 1912.0f, 1072.0f };
        g.setGradientFill ({ enclosureTop, 0.0f, 0.0f, enclosureBottom, 0.0f, 1080.0f, false });
        g.fillRoundedRectangle (unit, 30.0f);
    }

    // Brushing comes before any other part is painted, so it textures the bare enclosure and
    // leaves the panels, print and lamps smooth.
    brush (img, { 20, 6, 1880, 1068 }, 0x5a0e1, 0.035f);

    juce::Graphics g (img);
    const Rectangle<float> unit { 4.0f, 4.0f, 1912.0f, 1072.0f };
    g.setColour (Colour (0xff4b4d54));
    g.drawRoundedRectangle (unit.reduced (1.0f), 29.0f, 2.0f);
    g.setColour (Colour (0xff0a0a0b));
    g.drawRoundedRectangle (unit.reduced (5.0f), 25.0f, 2.0f);

    // Upper deck: a slightly lighter raised plate inside the neon tube.
    {
        Path deck;
        // The plate is inset by 10 px from the line the tube follows, which leaves a channel of
        // bare enclosure for the tube.
        deck.addRoundedRectangle (deckOutline.reduced (10.0f), 30.0f);
        g.setGradientFill ({ Colour (0xff26272c), 0.0f, deckOutline.getY(), Colour (0xff1c1d21), 0.0f, deckOutline.getBottom(), false });
        g.fillPath (deck);
        g.setColour (Colour (0x1effffff));
        g.strokePath (deck, juce::PathStrokeType (1.0f));
    }

    drawDeckNeon (g, false);

    // Maker's marks in the top corners.
    g.setColour (silkscreen);
    g.setFont (font (20.0f, true).withExtraKerningFactor (0.3f));
    g.drawText ("ZQ AUDIO", Rectangle<float> (190.0f, 92.0f, 300.0f, 30.0f), juce::Justification::centredLeft, false);
    g.setColour (silkscreenDim);
    g.setFont (font (11.0f, false).withExtraKerningFactor (0.3f));
    g.drawText ("STAGE VOCAL SYNTHESIS", Rectangle<float> (191.0f, 118.0f, 300.0f, 16.0f), juce::Justification::centredLeft, false);
    g.setColour (silkscreen);
    g.setFont (font (20.0f, true).withExtraKerningFactor (0.3f));
    g.drawText ("TALKBOX", Rectangle<float> (1430.0f, 92.0f, 300.0f, 30.0f), juce::Justification::centredRight, false);
    g.setColour (silkscreenDim);
    g.setFont (font (11.0f, false).withExtraKerningFactor (0.3f));
    // The width of 299 ends this line at x = 1729, 1 px inside the heading above it, mirroring the
    // left side, where the small line starts at 191 under a heading at 190.
    g.drawText ("LPC VOICE ENGINE", Rectangle<float> (1430.0f, 118.0f, 299.0f, 16.0f), juce::Justification::centredRight, false);

    drawPresetBar (g);
    drawVoicePanel (g, true);
    drawVoicePanel (g, false);
    drawSoundWaves (g, false);
    drawDisplay (g);

    // Tube port under the display, flanked by vents.
    {
        const juce::Point<float> port { 960.0f, 523.0f };
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.fillEllipse (Rectangle<float> (74.0f, 74.0f).withCentre (port.translated (0.0f, 2.0f)));
        g.setGradientFill ({ Colour (0xffd6d8de), port.x - 30.0f, port.y - 30.0f, Colour (0xff4a4c52), port.x + 30.0f, port.y + 30.0f, false });
        g.fillEllipse (Rectangle<float> (68.0f, 68.0f).withCentre (port));
        g.setGradientFill ({ Colour (0xff55575d), port.x, port.y - 24.0f, Colour (0xffb9bbc1), port.x, port.y + 24.0f, false });
        g.fillEllipse (Rectangle<float> (52.0f, 52.0f).withCentre (port));
        g.setColour (Colour (0xff060607));
        g.fillEllipse (Rectangle<float> (36.0f, 36.0f).withCentre (port));
        g.setColour (silkscreenDim);
        g.setFont (font (10.0f, true).withExtraKerningFactor (0.3f));
        g.drawText ("TUBE", Rectangle<float> (port.x - 40.0f, port.y + 38.0f, 80.0f, 12.0f), juce::Justification::centred, false);

        for (int side = -1; side <= 1; side += 2)
            for (int i = 0; i < 5; ++i)
            {
                const auto y = port.y - 26.0f + 13.0f * (float) i;
                // Each vent is 210 px long, so the left ones end at 910 and the right ones begin
                // at 1010, both 50 px from the port's centre. The five rows lie 13 px apart from y
                // = 497 to 549, centred on the port at 523.
                const auto x0 = side < 0 ? 700.0f : 1010.0f;
                g.setColour (Colour (0xff08080a));
                g.fillRoundedRectangle (x0, y - 3.0f, 210.0f, 6.0f, 3.0f);
                g.setColour (Colour (0x16ffffff));
                g.fillRoundedRectangle (x0 + 3.0f, y + 3.0f, 204.0f, 1.0f, 0.5f);
            }
    }

    // Nameplate.
    {
        const Rectangle<float> plate { 620.0f, 590.0f, 680.0f, 74.0f };
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillRoundedRectangle (plate.expanded (2.0f).translated (0.0f, 1.5f), 10.0f);
        g.setGradientFill ({ Colour (0xff1f2024), 0.0f, plate.getY(), Colour (0xff141518), 0.0f, plate.getBottom(), false });
        g.fillRoundedRectangle (plate, 9.0f);
        g.setColour (Colour (0xff393b41));
        g.drawRoundedRectangle (plate, 9.0f, 1.0f);
        // The unlit letters go on last, over the finished plate. The lit overlay from drawLed()
        // places its letters by the same fixed numbers, so moving the plate means moving the text
        // areas in drawNameplate().
        drawNameplate (g, false);
    }

    // Speaker grilles in the lower corners of the upper deck.
    for (int side = 0; side < 2; ++side)
    {
        const Rectangle<float> area = side == 0 ? Rectangle<float> (190.0f, 420.0f, 380.0f, 200.0f)
                                                : Rectangle<float> (1350.0f, 420.0f, 380.0f, 200.0f);
        Path holes;
        int row = 0;

        for (auto y = area.getY(); y <= area.getBottom(); y += 11.0f, ++row)
            for (auto x = area.getX() + ((row & 1) ? 6.5f : 0.0f); x <= area.getRight(); x += 13.0f)
                holes.addEllipse (x - 3.2f, y - 3.2f, 6.4f, 6.4f);

        Path shape;
        shape.addRoundedRectangle (area.expanded (8.0f), 18.0f);
        g.setColour (Colour (0xff141518));
        g.fillPath (shape);
        g.setColour (Colour (0xff303238));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
        g.saveState();
        // Holes at the edge of the area reach past it, so the rounded plate is used as a clip. It
        // is released below, before the next grille and the lower deck are painted.
        g.reduceClipRegion (shape);
        g.setColour (Colour (0x14ffffff));
        // A faint white copy of the holes, 0.8 px lower, goes down first. The black holes then
        // cover all but a thin crescent, which reads as light on each lower edge.
        g.fillPath (holes, juce::AffineTransform::translation (0.0f, 0.8f));
        g.setColour (Colour (0xff020203));
        g.fillPath (holes);
        g.restoreState();
    }

    // Lower deck: signal chain legend and the four insert sections.
    g.setColour (silkscreenDim);
    g.setFont (font (11.0f, true).withExtraKerningFactor (0.4f));
    g.drawText ("INSERT CHAIN", Rectangle<float> (860.0f, 727.0f, 200.0f, 14.0f), juce::Justification::centred, false);

    {
        Path chain;
        const auto y = 760.0f;
        // One bent line joins the outer two sections: from y = 778, 8 px above the first panel, up
        // to 760, across, and down again to the fourth. The middle two get short drops of the same
        // 1.5 px width below.
        chain.startNewSubPath (sections[0].panel.getCentreX(), 778.0f);
        chain.lineTo (sections[0].panel.getCentreX(), y);
        chain.lineTo (sections[3].panel.getCentreX(), y);
        chain.lineTo (sections[3].panel.getCentreX(), 778.0f);
        g.strokePath (chain, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));

        for (int s = 1; s < 4; ++s)
        {
            // The arrow sits in the middle of the gap between two panels. For the first pair, that
            // is (550 + 578) / 2 = 564.
            const auto x = (sections[s - 1].panel.getRight() + sections[s].panel.getX()) * 0.5f;
            Path arrow;
            arrow.addTriangle (x + 7.0f, y, x - 4.0f, y - 5.5f, x - 4.0f, y + 5.5f);
            g.fillPath (arrow);
        }

        for (int s = 1; s < 3; ++s)
            g.fillRect (Rectangle<float> (sections[s].panel.getCentreX() - 0.75f, y, 1.5f, 18.0f));
    }

    for (int s = 0; s < 4; ++s)
        drawEffectSection (g, s);

    g.setColour (silkscreenDim);
    g.setFont (font (11.0f, false).withExtraKerningFactor (0.35f));
    g.drawText ("ZORVEL DAVIRU TALKBOX REVUDUVI   -   ZQ AUDIO", Rectangle<float> (560.0f, 1028.0f, 800.0f, 16.0f),
                juce::Justification::centred, false);

    // The screws sit 46 px in from each edge of a 1920 by 1080 canvas. The last argument turns the
    // slot, in radians, and differs for each so that they do not look stamped.
    drawScrew (g, { 46.0f, 46.0f }, 9.0f, 0.6f);
    drawScrew (g, { 1874.0f, 46.0f }, 9.0f, 2.1f);
    drawScrew (g, { 46.0f, 1034.0f }, 9.0f, 1.2f);
    drawScrew (g, { 1874.0f, 1034.0f }, 9.0f, -0.4f);

    return img;
}

// Builds a transparent layer of the same size as the base, holding soft shadows and the corner
// vignette but none of the parts that cast them.
juce::Image ArtworkGenerator::drawShadows()
{
    using namespace FaceplateLayout;
    juce::Image img (juce::Image::ARGB, designWidth, designHeight, true);
    juce::Graphics g (img);

    // Cast shadows of the effect knobs (lit from the top left).
    for (int i = 0; i < numEffectKnobs; ++i)
    {
        const auto r = knobSrc[i];
        // The diameter matches the knob as drawn, which leaves 1.5 px free on each side. The
        // ellipse itself is moved right and down, so the shadow gets no offset of its own.
        const auto d = juce::jmin (r.getWidth(), r.getHeight()) - 3.0f;
        Path p;
        p.addEllipse (Rectangle<float> (d, d).withCentre (r.getCentre().translated (2.0f, 4.0f)));
        juce::DropShadow (juce::Colours::black.withAlpha (0.75f), 7, {}).drawForPath (g, p);
    }

    // Display bezel and preset bar.
    {
        Path p;
        p.addRoundedRectangle (mouthSrc.expanded (18.0f).translated (0.0f, 6.0f), 20.0f);
        juce::DropShadow (juce::Colours::black.withAlpha (0.6f), 14, {}).drawForPath (g, p);
    }

    // Inner shadow along the top of the display glass.
    g.setGradientFill ({ juce::Colours::black.withAlpha (0.55f), 0.0f, mouthSrc.getY(),
                         juce::Colours::transparentBlack, 0.0f, mouthSrc.getY() + 22.0f, false });
    g.fillRoundedRectangle (mouthSrc.withHeight (22.0f), 10.0f);

    // Vignette toward the corners.
    juce::ColourGradient vignette (juce::Colours::transparentBlack, 960.0f, 540.0f,
                                   juce::Colours::black.withAlpha (0.35f), 0.0f, 0.0f, true);
    // The darkening starts at 60% of the way to the corner. The centre to corner distance is about
    // 1101 px, so a circle of some 660 px around the middle stays clear, and the corners reach 35%
    // black.
    vignette.addColour (0.6, juce::Colours::transparentBlack);
    g.setGradientFill (vignette);
    g.fillRect (0, 0, designWidth, designHeight);

    return img;
}

//==============================================================================

void ArtworkGenerator::drawKnobFrame (juce::Graphics& g, juce::Rectangle<float> cell, int knob, int frame) const
{
    // Strip pixels per design pixel. Fixed sizes such as line widths and margins are multiplied by
    // it, while sizes given as a share of r already scale with the cell.
    const auto scale = cell.getHeight() / FaceplateLayout::knobSrc[knob].getHeight();
    const auto c = cell.getCentre();
    // 1.5 design pixels stay empty on every side so neighbouring frames never bleed in.
    const auto r = (juce::jmin (cell.getWidth(), cell.getHeight()) * 0.5f) - 1.5f * scale;
    const auto angle = frameAngle (frame);

    // Skirt. It has no knurling: the frames differ only in the pointer, which keeps the strips small.
    g.setGradientFill ({ Colour (0xff3a3b40), c.x, c.y - r, Colour (0xff0b0b0d), c.x, c.y + r, false });
    g.fillEllipse (Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c));
    g.setColour (Colour (0x30ffffff));
    g.drawEllipse (Rectangle<float> (2.0f * r - 1.0f, 2.0f * r - 1.0f).withCentre (c), 0.8f * scale);

    // Cap: brushed aluminium, its light fixed while the knob turns.
    const auto capR = r * 0.7f;
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillEllipse (Rectangle<float> (2.0f * capR + 2.0f * scale, 2.0f * capR + 2.0f * scale).withCentre (c.translated (0.0f, 0.6f * scale)));
    juce::ColourGradient cap (Colour (0xffdfe1e6), c.x - capR, c.y - capR, Colour (0xff5d6066), c.x + capR * 0.8f, c.y + capR, false);
    cap.addColour (0.5, Colour (0xff9a9da4));
    g.setGradientFill (cap);
    g.fillEllipse (Rectangle<float> (2.0f * capR, 2.0f * capR).withCentre (c));
    g.setGradientFill ({ Colour (0x40ffffff), c.x, c.y - capR, Colour (0x00ffffff), c.x, c.y, false });
    g.fillEllipse (Rectangle<float> (1.6f * capR, 1.2f * capR).withCentre (c.translated (0.0f, -0.35f * capR)));

    // Pointer: an engraved groove on the cap and a white line on the skirt.
    Path groove;
    groove.startNewSubPath (onCircle (c, capR * 0.25f, angle));
    groove.lineTo (onCircle (c, capR * 0.92f, angle));
    g.setColour (Colour (0xff26272b));
    g.strokePath (groove, juce::PathStrokeType (1.6f * scale, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    Path pointer;
    pointer.startNewSubPath (onCircle (c, capR * 1.08f, angle));
    pointer.lineTo (onCircle (c, r * 0.95f, angle));
    g.setColour (juce::Colours::white);
    g.strokePath (pointer, juce::PathStrokeType (2.2f * scale, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Lays consecutive frames of one knob side by side in a transparent image. The quarter picks which
// run of framesPerStrip frames it holds; frameAngle() expects numbers from 0 to 127, so all strips
// together must make up 128 frames.
juce::Image ArtworkGenerator::drawKnobStrip (int knob, int quarter)
{
    const auto r = FaceplateLayout::knobSrc[knob];
    // The cast applies to the width before the multiplication, so a fraction of a design pixel is
    // dropped first: 45.5 at a scale of 2 gives 90, not 91.
    const auto fw = (int) r.getWidth() * knobPixelScale;
    const auto fh = (int) r.getHeight() * knobPixelScale;
    juce::Image img (juce::Image::ARGB, fw * FaceplateLayout::framesPerStrip, fh, true);
    juce::Graphics g (img);

    for (int col = 0; col < FaceplateLayout::framesPerStrip; ++col)
        drawKnobFrame (g, Rectangle<float> ((float) (col * fw), 0.0f, (float) fw, (float) fh), knob,
                       quarter * FaceplateLayout::framesPerStrip + col);

    return img;
}

// Draws the lips for one frame, from nearly closed at 0 to wide open at 127. All the shapes derive
// from the single value open, so they move together; the parts are painted from back to front as
// glow, inside, lips and highlights.
void ArtworkGenerator::drawMouthFrame (juce::Graphics& g, juce::Rectangle<float> cell, int frame) const
{
    const auto t = (float) frame / 127.0f;
    // The exponent below 1 makes the mouth open faster at the start: halfway through, t = 0.5
    // gives about 0.55. The ends stay at exactly 0 and 1.
    const auto open = std::pow (t, 0.85f);
    const auto cx = cell.getCentreX();
    const auto cy = cell.getCentreY() + 4.0f;
    const auto halfWidth = 84.0f + 8.0f * open;
    const auto gap = 4.0f + 92.0f * open;          // height of the opening at its centre
    const auto upper = 24.0f - 4.0f * open;        // lip thickness
    const auto lower = 28.0f - 6.0f * open;
    const auto cornerY = cy - 2.0f - 6.0f * open;
    const auto innerHalf = halfWidth - 10.0f;
    // These are heights of curve control points, and the curves pass three quarters of the way
    // from cornerY to them. The opening at the centre therefore measures 0.75 * gap, from 3 px
    // when closed to 72 px when fully open. The split of 0.38 to 0.62 makes the lower lip drop
    // further than the upper one rises.
    const auto top = cy - gap * 0.38f;
    const auto bottom = cy + gap * 0.62f;

    Path inner;
    inner.startNewSubPath (cx - innerHalf, cornerY);
    inner.cubicTo (cx - innerHalf * 0.5f, top, cx + innerHalf * 0.5f, top, cx + innerHalf, cornerY);
    inner.cubicTo (cx + innerHalf * 0.55f, bottom, cx - innerHalf * 0.55f, bottom, cx - innerHalf, cornerY);
    inner.closeSubPath();

    Path outer;
    outer.startNewSubPath (cx - halfWidth, cornerY);
    // The upper edge rises to two peaks at 1.05 * upper above top, and the quadratic between them
    // dips to 0.8 * upper at the centre, which forms the notch of the lip. The left and right
    // halves mirror each other about cx.
    outer.cubicTo (cx - halfWidth * 0.75f, top - upper * 0.6f, cx - halfWidth * 0.45f, top - upper * 1.25f, cx - halfWidth * 0.2f, top - upper * 1.05f);
    outer.quadraticTo (cx, top - upper * 0.55f, cx + halfWidth * 0.2f, top - upper * 1.05f);
    outer.cubicTo (cx + halfWidth * 0.45f, top - upper * 1.25f, cx + halfWidth * 0.75f, top - upper * 0.6f, cx + halfWidth, cornerY);
    outer.cubicTo (cx + halfWidth * 0.7f, bottom + lower * 1.2f, cx - halfWidth * 0.7f, bottom + lower * 1.2f, cx - halfWidth, cornerY);
    outer.closeSubPath();

    Path lips (outer);
    lips.addPath (inner);
    // Even-odd filling turns the inner contour into a hole. Both contours run the same way round,
    // so with non-zero winding the opening would be filled as well.
    lips.setUsingNonZeroWinding (false);

    // Glow of the lips on the screen.
    glow (g, outer, neonRed.withAlpha (0.5f), 14);
    glow (g, outer, neonRed.withAlpha (0.8f), 7);

    // Inside of the mouth: dark, with teeth and tongue as it opens.
    if (open > 0.02f)
    {
        g.setColour (Colour (0xff14030a));
        g.fillPath (inner);
        g.saveState();
        // The teeth and tongue are larger than what should show. In the widest frame the tongue
        // reaches to cy + 79 while the lower lip ends near cy + 62, so without this clip it would
        // hang out below the mouth.
        g.reduceClipRegion (inner);
        g.setColour (Colour (0xffffe9ee).withAlpha (0.92f));
        // The teeth end 0.16 * gap below top. In the widest frame that is cy - 21, while the
        // opening's upper edge lies at about cy - 29, so some 8 px show at the centre.
        g.fillRoundedRectangle (cx - innerHalf * 0.62f, top - 6.0f, innerHalf * 1.24f, 6.0f + gap * 0.16f, 4.0f);
        g.setColour (Colour (0xff9c1d3a));
        g.fillEllipse (cx - innerHalf * 0.55f, bottom - gap * 0.3f, innerHalf * 1.1f, gap * 0.5f);
        g.restoreState();
    }

    juce::ColourGradient fill (Colour (0xffff5a78), cx, top - upper, Colour (0xffb3123c), cx, bottom + lower, false);
    g.setGradientFill (fill);
    g.fillPath (lips);

    // Highlights on the lower lip and the neon contour.
    // Lowest points of the two contours (a cubic with both controls at c reaches 3/4 of c).
    const auto innerLow = cornerY + 0.75f * (bottom - cornerY);
    const auto outerLow = cornerY + 0.75f * (bottom + lower * 1.2f - cornerY);
    // In the widest frame innerLow is about cy + 43 and outerLow about cy + 62, so the lower lip
    // is some 20 px thick. The highlight covers the part from 30% to 60% of that, which keeps it
    // on the lip as the mouth moves.
    const auto lipHeight = outerLow - innerLow;
    g.setColour (Colour (0x5cffffff));
    g.fillEllipse (cx - halfWidth * 0.28f, innerLow + lipHeight * 0.3f, halfWidth * 0.56f, lipHeight * 0.3f);
    g.setColour (Colour (0x40ffffff));
    g.fillEllipse (cx - halfWidth * 0.55f, top - upper * 0.95f, halfWidth * 0.3f, upper * 0.35f);
    g.setColour (Colour (0xffffc4d0));
    g.strokePath (outer, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (Colour (0xff5a0a1c));
    g.strokePath (inner, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Works like drawKnobStrip(), but at one pixel per design pixel and with a clip for each cell,
// because the glow of the lips spreads over a radius of 14 px.
juce::Image ArtworkGenerator::drawMouthStrip (int quarter)
{
    const auto fw = (int) FaceplateLayout::mouthSrc.getWidth();
    const auto fh = (int) FaceplateLayout::mouthSrc.getHeight();
    juce::Image img (juce::Image::ARGB, fw * FaceplateLayout::framesPerStrip, fh, true);
    juce::Graphics g (img);

    for (int col = 0; col < FaceplateLayout::framesPerStrip; ++col)
    {
        const Rectangle<float> cell ((float) (col * fw), 0.0f, (float) fw, (float) fh);
        // Clipping to 2 px inside the cell stops the glow from running into the next frame. The
        // state must be saved and restored for each cell, because reduceClipRegion() can just
        // shrink the region: the second cell would otherwise find nothing left to paint on.
        g.saveState();
        g.reduceClipRegion (cell.reduced (2.0f).toNearestInt());
        drawMouthFrame (g, cell, quarter * FaceplateLayout::framesPerStrip + col);
        g.restoreState();
    }

    return img;
}

// Renders one lamp in its lit look on a transparent image the size of its ledSrc rectangle. Valid
// numbers are 0 to 6, as 3 to 6 select the four section headers, and the order of ledSrc and
// ledNames must follow the switch below.
juce::Image ArtworkGenerator::drawLed (int led)
{
    const auto r = FaceplateLayout::ledSrc[led];
    juce::Image img (juce::Image::ARGB, (int) r.getWidth(), (int) r.getHeight(), true);
    juce::Graphics g (img);
    // Moves the rectangle's corner to the image's origin, so the painters can use the same design
    // coordinates as on the base. Whatever falls outside the rectangle is cut off, so ledSrc must
    // leave room for the glow as well as the lamp.
    g.addTransform (juce::AffineTransform::translation (-r.getX(), -r.getY()));

    switch (led)
    {
        case 0:  drawSoundWaves (g, true); break;
        case 1:  drawDeckNeon (g, true); break;
        case 2:  drawNameplate (g, true); break;
        default: drawSectionHeader (g, led - 3, true); break;
    }

    return img;
}

//==============================================================================

bool ArtworkGenerator::writeAll (const juce::File& resourcesFolder)
{
    // One failed write turns this to false and nothing sets it back, but the remaining images are
    // still drawn and written, so a false result can come with a partly updated folder.
    bool ok = true;

    const auto write = [&ok] (const juce::Image& img, const juce::File& file)
    {
        // Creates the subfolders for the strips and lamps when needed. The result is not checked
        // here; if the folder is still absent, writing the file fails and clears ok.
        file.getParentDirectory().createDirectory();
        juce::MemoryOutputStream png;
        juce::PNGImageFormat format;

        // The image is encoded in memory first, and the target file is touched only when that has
        // worked.
        if (! format.writeImageToStream (img, png) || ! file.replaceWithData (png.getData(), png.getDataSize()))
            ok = false;
    };

    write (drawBase(), resourcesFolder.getChildFile ("Zorvel_Base.png"));
    write (drawShadows(), resourcesFolder.getChildFile ("Zorvel_Shadows.png"));

    // One file for each knob and quarter. The quarter counts from 0 in the code but from 1 in the
    // file name, so strip 0 of a knob ends in _q1.png.
    for (int k = 0; k < FaceplateLayout::numEffectKnobs; ++k)
        for (int q = 0; q < FaceplateLayout::numStrips; ++q)
            write (drawKnobStrip (k, q), resourcesFolder.getChildFile ("Knob_Strips")
                                             .getChildFile (juce::String (FaceplateLayout::knobNames[k]) + "_q" + juce::String (q + 1) + ".png"));

    for (int q = 0; q < FaceplateLayout::numStrips; ++q)
        write (drawMouthStrip (q), resourcesFolder.getChildFile ("Mouth_Strips").getChildFile ("Mouth_q" + juce::String (q + 1) + ".png"));

    for (int k = 0; k < FaceplateLayout::numLeds; ++k)
        write (drawLed (k), resourcesFolder.getChildFile ("LED_Lit").getChildFile (juce::String (FaceplateLayout::ledNames[k]) + ".png"));

    return ok;
}
