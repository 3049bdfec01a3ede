/*
 * Checks the faceplate artwork twice over: as the generator program writes it, and as it is stored
 * in the resources folder. The first test runs the generator into two folders, compares them byte
 * for byte, and then measures pixels in the loaded strips to see that knobs turn and the mouth
 * opens. Both tests share the list of expected file names and the check that the renderer can load
 * a folder with the right image sizes.
 */
#include "gui/FaceplateLayout.h"
#include "gui/FaceplateRenderer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Every file the faceplate loader reads, relative to the resources folder.
    juce::StringArray expectedFiles()
    {
        juce::StringArray files { "Zorvel_Base.png", "Zorvel_Shadows.png" };

        // Each animation is split over four strips, numbered from 1 in the file names but from 0
        // in the renderer's arrays.
        for (auto* name : FaceplateLayout::knobNames)
            for (int q = 1; q <= 4; ++q)
                files.add ("Knob_Strips/" + juce::String (name) + "_q" + juce::String (q) + ".png");

        for (int q = 1; q <= 4; ++q)
            files.add ("Mouth_Strips/Mouth_q" + juce::String (q) + ".png");

        for (auto* name : FaceplateLayout::ledNames)
            files.add ("LED_Lit/" + juce::String (name) + ".png");

        return files;
    }

    // Returns a new folder that the caller has to delete; the random suffix keeps simultaneous
    // runs apart. The checks are EXPECT because a fatal assertion can't be used in a function that
    // returns a value.
    juce::File runGenerator (const juce::String& tag)
    {
        const auto out = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("zorvel-artwork-" + tag + "-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        juce::ChildProcess process;
        EXPECT_TRUE (process.start (juce::StringArray { ZORVEL_ARTWORK_EXE, out.getFullPathName() }));
        // Reading to the end drains the pipe, so the child can't stall on a full one, and keeps
        // its text for the failure message.
        const auto output = process.readAllProcessOutput();
        EXPECT_EQ (process.getExitCode(), 0u) << output;
        return out;
    }

    // Pixels per design pixel of an animation strip: each of its 32 frames must have its
    // rectangle's shape, at 1x or 2x.
    void expectStripGeometry (const juce::Image& strip, juce::Rectangle<float> rect, const juce::String& what)
    {
        ASSERT_TRUE (strip.isValid()) << what;
        EXPECT_EQ (strip.getWidth() % 32, 0) << what;
        // The division rounds down, so the height is compared again below: a strip 150 high for a
        // rectangle of 100 gives scale 1 but then fails against 100.
        const auto scale = strip.getHeight() / (int) rect.getHeight();
        EXPECT_TRUE (scale == 1 || scale == 2) << what;
        EXPECT_EQ (strip.getHeight(), scale * (int) rect.getHeight()) << what;
        EXPECT_EQ (strip.getWidth(), 32 * scale * (int) rect.getWidth()) << what;
    }

    void expectLoadableSet (const juce::File& folder)
    {
        FaceplateRenderer r;
        r.loadFrom (folder);

        // Validity is asserted before the size is compared; a failure here ends this function but
        // not the test that called it.
        ASSERT_TRUE (r.baseImage.isValid());
        EXPECT_EQ (r.baseImage.getBounds(), juce::Rectangle<int> (0, 0, 1920, 1080));
        ASSERT_TRUE (r.shadowImage.isValid());
        EXPECT_EQ (r.shadowImage.getBounds(), juce::Rectangle<int> (0, 0, 1920, 1080));
        EXPECT_TRUE (r.shadowImage.hasAlphaChannel());
        ASSERT_TRUE (r.compositeImage.isValid());

        for (int i = 0; i < FaceplateLayout::numEffectKnobs; ++i)
            for (int q = 0; q < 4; ++q)
                expectStripGeometry (r.knobStrips[i][q], FaceplateLayout::knobSrc[i], FaceplateLayout::knobNames[i] + juce::String (q + 1));

        for (int q = 0; q < 4; ++q)
            expectStripGeometry (r.mouthStrips[q], FaceplateLayout::mouthSrc, "mouth q" + juce::String (q + 1));

        for (int k = 0; k < FaceplateLayout::numLeds; ++k)
        {
            ASSERT_TRUE (r.ledImages[k].isValid()) << FaceplateLayout::ledNames[k];
            EXPECT_EQ (r.ledImages[k].getWidth(), (int) FaceplateLayout::ledSrc[k].getWidth()) << FaceplateLayout::ledNames[k];
            EXPECT_EQ (r.ledImages[k].getHeight(), (int) FaceplateLayout::ledSrc[k].getHeight()) << FaceplateLayout::ledNames[k];
        }
    }

    // Frame n of a strip set as its own image.
    juce::Image frameOf (const juce::Image* strips, int frame)
    {
        // Frames 0 to 127 run on through the four strips: frame 40 is in the second strip, at
        // column 8.
        const auto& strip = strips[frame / 32];
        const auto fw = strip.getWidth() / 32;
        return strip.getClippedImage ({ (frame % 32) * fw, 0, fw, strip.getHeight() });
    }

    // Angle (radians clockwise from twelve o'clock) of the white pointer of a knob frame,
    // from the centroid of its near-white pixels.
    float pointerAngle (const juce::Image& frame)
    {
        double sx = 0.0, sy = 0.0, n = 0.0;
        const auto cx = frame.getWidth() * 0.5, cy = frame.getHeight() * 0.5;

        for (int y = 0; y < frame.getHeight(); ++y)
            for (int x = 0; x < frame.getWidth(); ++x)
            {
                const auto c = frame.getPixelAt (x, y);

                // Besides being opaque and nearly white, a pixel must lie further from the centre
                // than 0.35 of the frame's height, which leaves out highlights nearer the middle.
                if (c.getAlpha() > 200 && c.getRed() > 235 && c.getGreen() > 235 && c.getBlue() > 235
                    && std::hypot (x + 0.5 - cx, y + 0.5 - cy) > 0.35 * frame.getHeight())
                {
                    sx += x + 0.5 - cx;
                    sy += y + 0.5 - cy;
                    n += 1.0;
                }
            }

        // The sums need no division by n, as only their direction counts. Since y grows downwards,
        // -sy points up: a pointer straight up gives 0 and one to the right gives +pi/2. The 100
        // for no white pixels is no possible angle, so the comparison fails.
        return n > 0.0 ? (float) std::atan2 (sx, -sy) : 100.0f;
    }

    int opaquePixels (const juce::Image& img)
    {
        int count = 0;

        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                count += img.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;

        return count;
    }
}

TEST (Artwork, GeneratorIsDeterministicAndWritesEveryFileTheLoaderReads)
{
    const auto a = runGenerator ("a");
    const auto b = runGenerator ("b");

    juce::StringArray written;

    for (const auto& entry : juce::RangedDirectoryIterator (a, true, "*", juce::File::findFiles))
        written.add (entry.getFile().getRelativePathFrom (a));

    // Directory order is not defined, so both lists are sorted. Comparing them whole also catches
    // files the loader doesn't read.
    auto expected = expectedFiles();
    written.sort (false);
    expected.sort (false);
    EXPECT_EQ (written, expected);

    for (const auto& name : expected)
    {
        juce::MemoryBlock first, second;
        ASSERT_TRUE (a.getChildFile (name).loadFileAsData (first)) << name;
        ASSERT_TRUE (b.getChildFile (name).loadFileAsData (second)) << name;
        EXPECT_TRUE (first == second) << name << " differs between two runs";
    }

    expectLoadableSet (a);

    // Every knob frame keeps an empty border, so scaling never pulls in a neighbour.
    FaceplateRenderer r;
    r.loadFrom (a);

    for (int i = 0; i < FaceplateLayout::numEffectKnobs; ++i)
        for (int frame : { 0, 40, 127 })
        {
            // Frames 0, 40 and 127 come from the first, second and fourth strips.
            const auto f = frameOf (r.knobStrips[i], frame);

            for (int x = 0; x < f.getWidth(); ++x)
            {
                EXPECT_EQ (f.getPixelAt (x, 0).getAlpha(), 0) << FaceplateLayout::knobNames[i] << " frame " << frame;
                EXPECT_EQ (f.getPixelAt (x, f.getHeight() - 1).getAlpha(), 0) << FaceplateLayout::knobNames[i] << " frame " << frame;
            }

            for (int y = 0; y < f.getHeight(); ++y)
            {
                EXPECT_EQ (f.getPixelAt (0, y).getAlpha(), 0) << FaceplateLayout::knobNames[i] << " frame " << frame;
                EXPECT_EQ (f.getPixelAt (f.getWidth() - 1, y).getAlpha(), 0) << FaceplateLayout::knobNames[i] << " frame " << frame;
            }
        }

    // The pointer sweeps the framework slider's default angles: -144 degrees at frame 0,
    // straight up half way, +144 degrees at frame 127.
    const auto pi = juce::MathConstants<float>::pi;

    for (int frame : { 0, 32, 64, 96, 127 })
    {
        // Taking off a full turn brings the angle into the range atan2 returns: frame 0 gives -0.8
        // pi and frame 127 gives +0.8 pi. Frame 64 is just past half way, at about 1.1 degrees.
        // The tolerance of 0.12 radians is about three frames of travel.
        const auto expectedAngle = pi * 1.2f + (float) frame / 127.0f * pi * 1.6f - 2.0f * pi;
        EXPECT_NEAR (pointerAngle (frameOf (r.knobStrips[3], frame)), expectedAngle, 0.12f) << "frame " << frame;
    }

    // The mouth opens: more of the frame is drawn (lips and the inside of the mouth) as it goes.
    const auto closed = opaquePixels (frameOf (r.mouthStrips, 0));
    const auto half = opaquePixels (frameOf (r.mouthStrips, 64));
    const auto wide = opaquePixels (frameOf (r.mouthStrips, 127));
    EXPECT_LT (closed, half);
    EXPECT_LT (half, wide);

    a.deleteRecursively();
    b.deleteRecursively();
}

TEST (Artwork, CommittedResourcesHoldTheWholeSet)
{
    expectLoadableSet (juce::File (ZORVEL_SOURCE_DIR "/resources"));

    // The bundle stays small.
    juce::int64 total = 0;

    // A missing file would add 0 here, so it is the load check above that notices one. Other files
    // in the folder, such as presets, don't count towards the limit.
    for (const auto& name : expectedFiles())
        total += juce::File (ZORVEL_SOURCE_DIR "/resources").getChildFile (name).getSize();

    EXPECT_LT (total, 6 * 1024 * 1024);
}
