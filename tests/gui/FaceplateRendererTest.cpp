/*
 * Checks the faceplate from its PNG files to the pixels in a window. Flat-coloured strips show
 * which strip and column a frame number picks, and small PNGs written to temporary folders
 * exercise loading, compositing and the set that callers share. Other tests build images in memory
 * to check the visible-area tiles and the window-sized copies. The last test loads the source
 * tree's real images, paints a whole window from them with the parameters' defaults and writes
 * pictures to the build folder. Nothing but the code under test is shared between tests: temporary
 * folders get random names, and a test deletes its own at its end.
 */
#include "gui/FaceplateLayout.h"
#include "gui/FaceplateRenderer.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ResourcesFolder.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
    // Diagnostic strips: every frame is one flat colour that names its strip and column.
    juce::Colour frameColour (int strip, int column)
    {
        // Red carries the column and green the strip. The largest values are 31 * 8 = 248 and 3 *
        // 60 + 20 = 200, so both fit in a byte; neighbouring columns differ by 8 in red, well
        // beyond the tolerance of sameColour.
        return juce::Colour ((juce::uint8) (column * 8), (juce::uint8) (strip * 60 + 20), (juce::uint8) 200);
    }

    // The caller passes an array of at least four images; their former contents are replaced.
    void makeDiagnosticStrips (juce::Image* strips, int frameWidth, int height)
    {
        for (int s = 0; s < 4; ++s)
        {
            // 32 frames side by side make the strip's width, so four strips hold frames 0 to 127.
            strips[s] = juce::Image (juce::Image::ARGB, frameWidth * 32, height, true);
            juce::Graphics g (strips[s]);

            for (int c = 0; c < 32; ++c)
            {
                g.setColour (frameColour (s, c));
                g.fillRect (c * frameWidth, 0, frameWidth, height);
            }
        }
    }

    bool sameColour (juce::Colour a, juce::Colour b)
    {
        // Allows one step per channel for rounding in scaling and blending. The channels are bytes
        // that widen to int before the subtraction, so a negative difference does not wrap.
        return std::abs (a.getRed() - b.getRed()) <= 1 && std::abs (a.getGreen() - b.getGreen()) <= 1
            && std::abs (a.getBlue() - b.getBlue()) <= 1 && std::abs (a.getAlpha() - b.getAlpha()) <= 1;
    }

    juce::File tempFolder (const juce::String& name)
    {
        // The random number keeps test programs that run at the same time, or a folder left by a
        // failed run, from mixing their files with this one's. The caller deletes the folder.
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("zorvel-faceplate-test-" + name + "-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        f.createDirectory();
        return f;
    }

    void writePng (const juce::Image& img, const juce::File& file)
    {
        // Lets callers name a file in a subfolder such as Knob_Strips without making that folder
        // first.
        file.getParentDirectory().createDirectory();
        // A FileOutputStream opened on an existing file writes after its contents, so the old file
        // has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        // A fatal assertion needs a function that returns void. It leaves this helper only: the
        // calling test is marked as failed but carries on.
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (img, out));
    }

    juce::Image solid (int w, int h, juce::Colour c)
    {
        juce::Image img (juce::Image::ARGB, w, h, true);
        // clear replaces pixels rather than blending, so a half-transparent colour is stored with
        // its own alpha.
        img.clear (img.getBounds(), c);
        return img;
    }
}

// A frame number with the strip and column it should come from: strip is frame / 32, column is
// frame % 32.
struct DrawQCase
{
    int frame, strip, column;
};

class DrawQTest : public ::testing::TestWithParam<DrawQCase> {};

TEST_P (DrawQTest, DrawsTheFramesColumnOfItsStripIntoDestOnly)
{
    const auto [frame, strip, column] = GetParam();

    // 3200-pixel strips: frames 100 pixels wide, so frame 37 comes from x 500..600 of q2.
    juce::Image strips[4];
    makeDiagnosticStrips (strips, 100, 50);

    // Opaque, so a pixel that drawQ leaves alone can be compared exactly.
    const auto background = juce::Colour (0xff102030);
    juce::Image out (juce::Image::ARGB, 200, 120, true);
    out.clear (out.getBounds(), background);
    const juce::Rectangle<float> dest { 40.0f, 30.0f, 70.0f, 35.0f };

    {
        // The inner scope ends the drawing context before the pixels are read.
        juce::Graphics g (out);
        FaceplateRenderer::drawQ (g, strips, frame, dest);
    }

    const auto expected = frameColour (strip, column);

    // Samples the middle and two points 2 or 3 pixels inside opposite corners: (75, 47), (42, 32)
    // and (107, 62). A wrong column or a frame that fills only part of dest shows in at least one
    // of them, while the blended edges stay out of it.
    for (auto p : { dest.getCentre(), dest.getTopLeft().translated (2.0f, 2.0f), dest.getBottomRight().translated (-3.0f, -3.0f) })
        EXPECT_TRUE (sameColour (out.getPixelAt ((int) p.x, (int) p.y), expected))
            << "frame " << frame << " at " << p.x << "," << p.y << ": " << out.getPixelAt ((int) p.x, (int) p.y).toString();

    // The clip keeps the neighbouring frames (and everything else) out.
    for (auto p : { juce::Point<int> (39, 45), juce::Point<int> (110, 45), juce::Point<int> (70, 29), juce::Point<int> (70, 65) })
        EXPECT_EQ (out.getPixelAt (p.x, p.y), background) << "frame " << frame << " at " << p.x << "," << p.y;
}

// Covers the first and last frame, both ends of a strip and inner columns: 37 = 1 * 32 + 5 and 100
// = 3 * 32 + 4. Frame 130 is past the last strip; the strip stays at 3 while the column is still
// 130 % 32 = 2.
INSTANTIATE_TEST_SUITE_P (Frames, DrawQTest,
                          ::testing::Values (DrawQCase { 0, 0, 0 }, DrawQCase { 31, 0, 31 }, DrawQCase { 37, 1, 5 },
                                             DrawQCase { 64, 2, 0 }, DrawQCase { 100, 3, 4 }, DrawQCase { 127, 3, 31 },
                                             DrawQCase { 130, 3, 2 }));

TEST (DrawQ, NullOrEmptyStripDrawsNothing)
{
    juce::Image strips[4];
    makeDiagnosticStrips (strips, 10, 10);
    // Frame 64 is the first of strip 2, so the first drawQ call below meets this null image
    // although the other strips are usable.
    strips[2] = {};

    juce::Image out (juce::Image::ARGB, 50, 50, true);
    // A plain copy of an Image shares its pixels, so the comparison below would hold whatever was
    // drawn; createCopy gives it pixels of its own.
    const auto before = out.createCopy();

    juce::Graphics g (out);
    FaceplateRenderer::drawQ (g, strips, 64, { 5.0f, 5.0f, 20.0f, 20.0f });
    FaceplateRenderer::drawQ (g, nullptr, 0, { 5.0f, 5.0f, 20.0f, 20.0f });

    // A zero-sized image leaves no width to divide into 32 frames. The other three elements are
    // null.
    juce::Image narrow[4] = { juce::Image (juce::Image::ARGB, 0, 0, true) };
    FaceplateRenderer::drawQ (g, narrow, 0, { 5.0f, 5.0f, 20.0f, 20.0f });

    EXPECT_EQ (out.getPixelAt (15, 15), before.getPixelAt (15, 15));

    // The same destination and context with a usable strip do draw, which shows that the unchanged
    // pixel above was due to the images and not to the set-up.
    FaceplateRenderer::drawQ (g, strips, 0, { 5.0f, 5.0f, 20.0f, 20.0f });
    EXPECT_TRUE (sameColour (out.getPixelAt (15, 15), frameColour (0, 0)));
}

// The folders are added from the lowest priority to the highest, so each new one has to win over
// the one found before it.
TEST (ResourcesFolder, BundleResourcesThenProgramFolderResourcesThenProgramFolder)
{
    const auto root = tempFolder ("bundle");
    const auto macos = root.getChildFile ("Contents/MacOS");
    macos.createDirectory();
    const auto program = macos.getChildFile ("Zorvel");
    // An empty file is enough here, as the search is given a path and looks for folders around it.
    program.create();

    // With no Resources folder anywhere, the program's own folder is the answer.
    EXPECT_EQ (findResourcesFolder (program), macos);

    macos.getChildFile ("Resources").createDirectory();
    EXPECT_EQ (findResourcesFolder (program), macos.getChildFile ("Resources"));

    // A plain file named Resources next to MacOS is not a folder, so it is skipped.
    root.getChildFile ("Contents/Resources").create();
    EXPECT_EQ (findResourcesFolder (program), macos.getChildFile ("Resources"));

    // The plain file has to go first, since a folder cannot be made at a path that a file
    // occupies.
    root.getChildFile ("Contents/Resources").deleteFile();
    root.getChildFile ("Contents/Resources").createDirectory();
    EXPECT_EQ (findResourcesFolder (program), root.getChildFile ("Contents/Resources"));

    root.deleteRecursively();
}

TEST (FaceplateRenderer, StartsEmpty)
{
    FaceplateRenderer r;
    EXPECT_FALSE (r.baseImage.isValid());
    EXPECT_FALSE (r.compositeImage.isValid());
    // Looks at an element away from the array's start, where a default set for the first element
    // alone would not reach.
    EXPECT_FALSE (r.knobStrips[19][3].isValid());
    EXPECT_TRUE (r.baseRect.isEmpty());
    EXPECT_EQ (r.knobFrame[7], 0);
    EXPECT_EQ (r.mouthFrame, 0);
    EXPECT_EQ (r.ledAlpha, 0.0f);
}

TEST (FaceplateRenderer, LoadKeepsGoingPastMissingAndBrokenFilesAndBuildsTheComposite)
{
    const auto res = tempFolder ("load");

    // Shadows only: no composite yet.
    writePng (solid (40, 20, juce::Colours::black.withAlpha (0.5f)), res.getChildFile ("Zorvel_Shadows.png"));
    // The names decide the slots: EQ_Mix is knob 0, EQ_Gain knob 1, q1 to q4 are strips 0 to 3,
    // and LED_COMP is LED 5. The checks below also look at neighbouring slots, so an image put in
    // the wrong place is noticed.
    writePng (solid (64, 4, juce::Colours::red), res.getChildFile ("Knob_Strips/Knob_EQ_Mix_q1.png"));
    // The file exists but cannot be decoded. Its slot must end up null, and the mouth and LED
    // images must still load.
    res.getChildFile ("Knob_Strips/Knob_EQ_Gain_q1.png").replaceWithText ("not a png");
    writePng (solid (64, 4, juce::Colours::blue), res.getChildFile ("Mouth_Strips/Mouth_q4.png"));
    writePng (solid (8, 8, juce::Colours::yellow), res.getChildFile ("LED_Lit/LED_COMP.png"));

    FaceplateRenderer r;
    r.loadFrom (res);
    EXPECT_FALSE (r.baseImage.isValid());
    EXPECT_TRUE (r.shadowImage.isValid());
    EXPECT_FALSE (r.compositeImage.isValid());
    EXPECT_TRUE (r.knobStrips[0][0].isValid());
    EXPECT_FALSE (r.knobStrips[0][1].isValid());
    EXPECT_FALSE (r.knobStrips[1][0].isValid());
    EXPECT_TRUE (r.mouthStrips[3].isValid());
    EXPECT_FALSE (r.mouthStrips[0].isValid());
    EXPECT_TRUE (r.ledImages[5].isValid());
    EXPECT_FALSE (r.ledImages[4].isValid());

    // Once the base is there, the composite is the base with the shadows over it, at the base's size.
    writePng (solid (40, 20, juce::Colours::white), res.getChildFile ("Zorvel_Base.png"));
    // Loads again into the same object, so this also covers a repeated load that finds more files
    // than the first.
    r.loadFrom (res);
    ASSERT_TRUE (r.compositeImage.isValid());
    EXPECT_EQ (r.compositeImage.getBounds(), juce::Rectangle<int> (0, 0, 40, 20));
    EXPECT_TRUE (r.compositeImage.hasAlphaChannel());
    // Black at half alpha over white leaves about half of 255, so 128; the margin of 2 takes up
    // rounding of the alpha and of the blend.
    EXPECT_NEAR (r.compositeImage.getPixelAt (10, 10).getRed(), 128, 2);
    EXPECT_EQ (r.compositeImage.getPixelAt (10, 10).getAlpha(), 255);

    // A window's copy shares the pixels.
    FaceplateRenderer window;
    window.copyImagesFrom (r);
    // Equal pixel data pointers mean the same memory, not just equal colours, so a window costs no
    // second copy of the images.
    EXPECT_EQ (window.compositeImage.getPixelData(), r.compositeImage.getPixelData());
    EXPECT_EQ (window.knobStrips[0][0].getPixelData(), r.knobStrips[0][0].getPixelData());

    // Files that vanish leave their images null on the next load; the composite stays.
    res.getChildFile ("Zorvel_Base.png").deleteFile();
    res.getChildFile ("LED_Lit/LED_COMP.png").deleteFile();
    // Composite and layers follow different rules here: a missing layer clears its slot, but
    // without a base no new composite is built and the earlier one remains.
    r.loadFrom (res);
    EXPECT_FALSE (r.baseImage.isValid());
    EXPECT_FALSE (r.ledImages[5].isValid());
    EXPECT_TRUE (r.compositeImage.isValid());

    // Without a resources folder nothing loads and nothing breaks.
    FaceplateRenderer none;
    none.loadFrom (res.getChildFile ("absent"));
    EXPECT_FALSE (none.compositeImage.isValid());

    res.deleteRecursively();
}

namespace
{
    // A small faceplate: base, shadows, one knob strip and two LEDs.
    juce::File writeSmallFaceplate (const juce::String& name, bool withBase)
    {
        // The caller deletes the returned folder. Without the base the set loads but cannot form a
        // composite.
        const auto res = tempFolder (name);
        if (withBase)
            writePng (solid (64, 36, juce::Colours::white), res.getChildFile ("Zorvel_Base.png"));
        writePng (solid (64, 36, juce::Colours::black.withAlpha (0.5f)), res.getChildFile ("Zorvel_Shadows.png"));
        writePng (solid (64, 4, juce::Colours::red), res.getChildFile ("Knob_Strips/Knob_EQ_Mix_q1.png"));
        writePng (solid (8, 8, juce::Colours::yellow), res.getChildFile ("LED_Lit/LED_1.png"));
        writePng (solid (8, 8, juce::Colours::yellow), res.getChildFile ("LED_Lit/LED_COMP.png"));
        return res;
    }
}

TEST (FaceplateRendererShared, OneDecodedSetWhileAnyoneHoldsItWithoutTheLayersItComposited)
{
    const auto res = writeSmallFaceplate ("shared", true);

    auto first = FaceplateRenderer::shared (res);
    auto second = FaceplateRenderer::shared (res);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);
    ASSERT_TRUE (first->compositeImage.isValid());
    // The darkened white proves that the shadows were composited before the separate layers were
    // let go.
    EXPECT_NEAR (first->compositeImage.getPixelAt (5, 5).getRed(), 128, 2);
    EXPECT_TRUE (first->knobStrips[0][0].isValid());
    EXPECT_TRUE (first->ledImages[5].isValid());
    EXPECT_FALSE (first->baseImage.isValid());
    EXPECT_FALSE (first->shadowImage.isValid());

    // Gone with the last holder; the next caller decodes again.
    std::weak_ptr<const FaceplateRenderer> watch (first);
    // One strong reference remains after this, so the set must live; when the second goes too, the
    // weak pointer expires. That also shows that shared keeps no strong reference of its own.
    first.reset();
    EXPECT_FALSE (watch.expired());
    second.reset();
    EXPECT_TRUE (watch.expired());
    auto again = FaceplateRenderer::shared (res);
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (again->compositeImage.isValid());

    // Another folder has its own set.
    const auto other = writeSmallFaceplate ("shared-other", true);
    // The first folder's set is still held by again at this point, so a different pointer means a
    // set per folder, not merely a fresh decode after the old one went.
    auto fromOther = FaceplateRenderer::shared (other);
    EXPECT_NE (fromOther, again);
    EXPECT_NE (fromOther->compositeImage.getPixelData(), again->compositeImage.getPixelData());

    res.deleteRecursively();
    other.deleteRecursively();
}

TEST (FaceplateRendererShared, ASetWithoutItsBaseIsDecodedAgainUntilTheBaseIsThere)
{
    const auto res = writeSmallFaceplate ("shared-nobase", false);

    auto first = FaceplateRenderer::shared (res);
    EXPECT_FALSE (first->compositeImage.isValid());
    EXPECT_TRUE (first->shadowImage.isValid()); // kept: no composite holds it yet

    writePng (solid (64, 36, juce::Colours::white), res.getChildFile ("Zorvel_Base.png"));
    // first is still held here, so it is the lack of a composite and not the end of its life that
    // makes shared decode again. Once the composite exists, the next call gets the same set.
    auto second = FaceplateRenderer::shared (res);
    EXPECT_NE (second, first);
    EXPECT_TRUE (second->compositeImage.isValid());
    EXPECT_EQ (FaceplateRenderer::shared (res), second);

    res.deleteRecursively();
}

TEST (FaceplateRendererShared, InstancesMadeOnManyThreadsAtOnceShareOneSet)
{
    const auto res = writeSmallFaceplate ("shared-threads", true);
    std::shared_ptr<const FaceplateRenderer> sets[8];
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;

    // Each thread writes its own element of sets, captured by reference, so the results need no
    // lock. The elements also keep the set alive until the comparison.
    for (auto& set : sets)
        threads.emplace_back ([&set, &ready, &res]
                              {
                                  // A starting gate: a thread counts itself in and then waits
                                  // until all eight have arrived, so the calls to shared overlap
                                  // as closely as possible. Without it an early thread could
                                  // finish before the next one starts.
                                  ++ready;
                                  while (ready.load() < 8)
                                      std::this_thread::yield();
                                  set = FaceplateRenderer::shared (res);
                              });
    for (auto& t : threads)
        t.join();

    // Read only after the joins, which make the threads' writes visible here.
    for (auto& set : sets)
    {
        ASSERT_NE (set, nullptr);
        EXPECT_EQ (set, sets[0]);
    }
    EXPECT_TRUE (sets[0]->compositeImage.isValid());

    res.deleteRecursively();
}

TEST (FaceplateRenderer, VisibleAreaCoversEveryVisiblePixelAndLittleElse)
{
    // Two dots far apart on a transparent image, and a faint pixel.
    juce::Image image (juce::Image::ARGB, 400, 200, true);
    image.clear ({ 10, 10, 6, 6 }, juce::Colours::orange);
    image.clear ({ 300, 150, 20, 30 }, juce::Colours::orange);
    // Alpha 1 is the faintest a pixel can be without being invisible, so any threshold above zero
    // would miss it.
    image.setPixelAt (200, 100, juce::Colours::white.withAlpha ((juce::uint8) 1));

    const auto area = FaceplateRenderer::visibleArea (image, 8);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
            {
                // Fatal, so the first uncovered pixel ends the test instead of giving a message
                // for each one.
                ASSERT_TRUE (area.containsPoint ({ x, y })) << x << "," << y;
            }

    double covered = 0.0;
    for (const auto& r : area)
        covered += (double) r.getWidth() * r.getHeight();
    // With 8-pixel tiles the spots take 8 x 8, 24 x 40 and 8 x 8 pixels, 1088 in all, against a
    // limit of 2400. The bounding box of the spots would be far over it.
    EXPECT_LT (covered, 0.03 * 400 * 200);
    EXPECT_FALSE (area.containsPoint ({ 100, 100 }));
    EXPECT_EQ (area.getNumRectangles(), 3); // one per lit spot, whole tiles
    // The first dot spans 10 to 16 both ways, which lies in the single tile from 8 to 16.
    EXPECT_TRUE (area.containsRectangle ({ 8, 8, 8, 8 }));
    EXPECT_TRUE (area.getBounds().getIntersection (image.getBounds()) == area.getBounds());

    // Clear and null images give an empty area. An RGB image has no alpha and counts as visible
    // throughout; 30 x 20 is no multiple of 8, so the last tiles must be cut at its edges rather
    // than reach 32 x 24.
    EXPECT_TRUE (FaceplateRenderer::visibleArea (juce::Image (juce::Image::ARGB, 30, 30, true), 8).isEmpty());
    EXPECT_TRUE (FaceplateRenderer::visibleArea ({}, 8).isEmpty());
    EXPECT_EQ (FaceplateRenderer::visibleArea (juce::Image (juce::Image::RGB, 30, 20, true), 8).getBounds(),
               juce::Rectangle<int> (0, 0, 30, 20));
}

TEST (FaceplateRenderer, WindowImagesTakeTheTruncatedRectanglesAtThePixelScale)
{
    FaceplateRenderer r;
    r.compositeImage = solid (192, 108, juce::Colours::darkgrey);
    r.ledImages[0] = juce::Image (juce::Image::ARGB, 100, 50, true);
    r.ledImages[0].clear ({ 0, 0, 10, 50 }, juce::Colours::orange); // lit along its left side only
    // The fractions are chosen so that rounding would show: 96.7 x 54.4 must become 96 x 54, where
    // rounding to nearest would give a width of 97. The rectangles have to be set before
    // makeWindowImages, which takes its sizes from them.
    r.baseRect = { 10.0f, 5.0f, 96.7f, 54.4f };
    r.ledRects[0] = { 20.6f, 10.2f, 50.9f, 25.5f };

    r.makeWindowImages (1.0f);
    EXPECT_EQ (r.windowComposite.getBounds(), juce::Rectangle<int> (0, 0, 96, 54));
    EXPECT_EQ (r.windowComposite.getFormat(), juce::Image::RGB); // opaque: copied, not blended, when drawn
    EXPECT_EQ (r.windowLeds[0].getBounds(), juce::Rectangle<int> (0, 0, 50, 25));
    EXPECT_FALSE (r.windowLeds[1].isValid());
    // The lit 10 of 100 columns shrink to 5 of 50, placed at the LED's truncated corner (20, 10).
    EXPECT_TRUE (r.ledVisibleArea.containsRectangle ({ 20, 10, 5, 25 }));
    EXPECT_FALSE (r.ledVisibleArea.containsPoint ({ 60, 20 })); // past the first tile (8 pixels this small)
    EXPECT_EQ (r.ledVisibleAreas[0].getBounds().getIntersection ({ 20, 10, 50, 25 }), r.ledVisibleAreas[0].getBounds());

    // The images double in size, but the visible area stays in window coordinates: the same 5 x 25
    // rectangle must still be covered.
    r.makeWindowImages (2.0f);
    EXPECT_EQ (r.windowComposite.getBounds(), juce::Rectangle<int> (0, 0, 192, 108));
    EXPECT_EQ (r.windowLeds[0].getBounds(), juce::Rectangle<int> (0, 0, 100, 50));
    EXPECT_TRUE (r.ledVisibleArea.containsRectangle ({ 20, 10, 5, 25 }));
    EXPECT_FLOAT_EQ (r.windowPixelScale, 2.0f);

    // A faceplate with transparent parts is copied as it shows over the black window.
    r.compositeImage = solid (192, 108, juce::Colours::white.withAlpha (0.5f));
    r.makeWindowImages (1.0f);
    EXPECT_EQ (r.windowComposite.getFormat(), juce::Image::RGB);
    EXPECT_NEAR (r.windowComposite.getPixelAt (40, 20).getRed(), 128, 1);
}

namespace
{
    // A bare processor around the real parameter layout, for the parameters' defaults.
    struct ParameterHost : juce::AudioProcessor
    {
        // The base class is complete before apvts is built, so passing *this is sound, and the
        // layout's parameters are registered with this processor. The null argument means no undo
        // manager.
        ParameterHost() : apvts (*this, nullptr, "PARAMETERS", ZQZorvelAudioProcessor::createParameterLayout()) {}
        const juce::String getName() const override { return "host"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        using juce::AudioProcessor::processBlock;
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
        juce::AudioProcessorValueTreeState apvts;
    };

    juce::Rectangle<float> mapped (juce::Rectangle<float> r, juce::Rectangle<float> a)
    {
        // Scales from the 1920 x 1080 design to the area and adds the area's corner. In an area of
        // 960 x 540 at (0, 60), the design rectangle (960, 540, 192, 108) becomes (480, 330, 96,
        // 54).
        return { r.getX() / 1920.0f * a.getWidth() + a.getX(), r.getY() / 1080.0f * a.getHeight() + a.getY(),
                 r.getWidth() / 1920.0f * a.getWidth(), r.getHeight() / 1080.0f * a.getHeight() };
    }

    // The vector knobs as the window's knob look draws them: grey track, white value arc and pointer.
    void drawVectorKnob (juce::Graphics& g, juce::Rectangle<int> b, float pos)
    {
        // Angles run clockwise from the top, so the sweep goes from 216 to 504 degrees: 288 in
        // all, with a gap of 72 at the bottom. A pos of 0.5 gives 2 pi, straight up.
        const auto start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;
        const auto cx = (float) b.getX() + 0.5f * (float) b.getWidth(), cy = (float) b.getY() + 0.5f * (float) b.getHeight();
        // Two pixels less than half the shorter side, which leaves room for the stroke's outer
        // half inside the bounds.
        const auto r = 0.5f * (float) juce::jmin (b.getWidth(), b.getHeight()) - 2.0f;
        const auto angle = start + pos * (end - start);
        const juce::PathStrokeType stroke (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        juce::Path track, value;
        track.addCentredArc (cx, cy, r, r, 0.0f, start, end, true);
        value.addCentredArc (cx, cy, r, r, 0.0f, start, angle, true);
        g.setColour (juce::Colour (0xff666666));
        g.strokePath (track, stroke);
        g.setColour (juce::Colours::white);
        g.strokePath (value, stroke);
        // Sine for x and minus cosine for y match the arcs' clockwise angles, so the pointer ends
        // where the value arc ends. It starts at 18% of the radius and is at least 1.2 pixels
        // thick, however small the knob.
        g.drawLine (cx + 0.18f * r * std::sin (angle), cy - 0.18f * r * std::cos (angle),
                    cx + r * std::sin (angle), cy - r * std::cos (angle), juce::jmax (0.1f * r, 1.2f));
    }

    // The whole window as the editor paints it, at a given size.
    juce::Image renderWindow (const FaceplateRenderer& cache, ParameterHost& host, int width, int height,
                              int mouthFrame, float ledAlpha)
    {
        // The smaller ratio makes the whole design fit; the rest of the window stays black, split
        // evenly on both sides. A window of 1000 x 1000 gives an area of 1000 x 562.5 whose top is
        // at 218.75.
        const auto s = juce::jmin ((float) width / 1920.0f, (float) height / 1080.0f);
        const juce::Rectangle<float> area { ((float) width - 1920.0f * s) * 0.5f, ((float) height - 1080.0f * s) * 0.5f,
                                            1920.0f * s, 1080.0f * s };
        juce::Image out (juce::Image::ARGB, width, height, true);
        juce::Graphics g (out);
        g.fillAll (juce::Colours::black);

        // The image's rectangle is cut to whole pixels, the same truncation that the window images
        // are tested for above. The LEDs below get it too, after mapping.
        if (cache.compositeImage.isValid())
            g.drawImage (cache.compositeImage, { (float) (int) area.getX(), (float) (int) area.getY(),
                                                 (float) (int) area.getWidth(), (float) (int) area.getHeight() });

        for (int k = 0; k < FaceplateLayout::numLeds; ++k)
        {
            if (! cache.ledImages[k].isValid())
                continue;

            const auto r = mapped (FaceplateLayout::ledSrc[k], area);
            // The saved state confines the opacity to this LED, so it does not carry over to the
            // knobs and the mouth drawn later.
            g.saveState();
            g.setOpacity (ledAlpha);
            g.drawImage (cache.ledImages[k], { (float) (int) r.getX(), (float) (int) r.getY(), (float) (int) r.getWidth(), (float) (int) r.getHeight() });
            g.restoreState();
        }

        for (int i = 0; i < FaceplateLayout::numEffectKnobs; ++i)
        {
            const auto* param = host.apvts.getParameter (knobParameterID (i));
            // The default is normalised, from 0 to 1, and spreads over frames 0 to 127: 0.25 gives
            // 31.75, so frame 32, the first column of the second strip.
            const auto frame = juce::roundToInt (param->getDefaultValue() * 127.0f);
            FaceplateRenderer::drawQ (g, cache.knobStrips[i], frame, mapped (FaceplateLayout::knobSrc[i], area));
        }

        FaceplateRenderer::drawQ (g, cache.mouthStrips, mouthFrame, mapped (FaceplateLayout::mouthSrc, area));

        for (int j = 0; j < FaceplateLayout::numSynthKnobs; ++j)
        {
            // Synth knobs follow the effect knobs in the parameter numbering, starting at 20.
            const auto* param = host.apvts.getParameter (knobParameterID (20 + j));
            drawVectorKnob (g, mapped (FaceplateLayout::synthKnobSrc[j], area).toNearestInt(), param->getDefaultValue());
        }

        // The preset list's text as the window draws it: black, 12 x scale high, 5 pixels in.
        const auto lafScale = juce::jmin ((float) width / 1152.0f, (float) height / 648.0f);
        const auto box = mapped (FaceplateLayout::dropdownSrc, area).toNearestInt();
        // Lowers the text by 14% of the box's height. The same amount comes off the height given
        // to drawText, so the bottom edge stays where it was.
        const auto top = juce::roundToInt (0.14f * (float) box.getHeight());
        g.setColour (juce::Colours::black);
        g.setFont (juce::Font ("DejaVu Sans", 12.0f * lafScale, juce::Font::plain));
        g.drawText ("Default", box.getX() + 5, box.getY() + top, box.getWidth() - 10, box.getHeight() - top,
                    juce::Justification::centredLeft, true);

        // Two sample value labels (white, 0xd9 alpha) where a hovered knob shows them.
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
        const auto label = [&] (int control, const juce::String& text, juce::Rectangle<float> designRect, juce::Justification j)
        {
            juce::ignoreUnused (control);
            const auto r = mapped (designRect, area);
            // The text follows the label's height but stops shrinking at 6 pixels, which happens
            // once the label is less than about 8.3 pixels high.
            g.setFont (juce::Font ("DejaVu Sans", juce::jmax (0.72f * r.getHeight(), 6.0f), juce::Font::plain));
            g.drawText (text, r.toNearestInt(), j, true);
        };
        // The rectangles are in design coordinates and placed by their anchors: the first is
        // centred on x = 397 and starts 6.45 below y = 944, the second ends 6.45 left of x = 1112,
        // and the third ends 6.15 above y = 221.
        label (3, "1.0 kHz", { 373.0f + 24.0f - 62.4f, 901.0f + 43.0f + 6.45f, 124.8f, 21.5f }, juce::Justification::centred);
        label (10, "0%", { 1112.0f - 77.4f - 6.45f, 840.0f + 10.75f, 77.4f, 21.5f }, juce::Justification::centredRight);
        label (26, "0.0 st", { 1464.0f + 23.5f - 61.1f, 221.0f - 20.5f - 6.15f, 122.2f, 20.5f }, juce::Justification::centred);
        return out;
    }
}

TEST (FaceplateRenderer, PreviewOfTheWholeFaceplate)
{
    // Declared first so that it is destroyed last, after the images, the processor and the drawing
    // that rely on the framework.
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File resources (ZORVEL_SOURCE_DIR "/resources");

    FaceplateRenderer cache;
    cache.loadFrom (resources);
    // Fatal, because the pictures and the comparisons below mean nothing without a composite.
    ASSERT_TRUE (cache.compositeImage.isValid()) << "faceplate images missing in " << resources.getFullPathName();

    ParameterHost host;
    const juce::File outFolder (ZORVEL_BINARY_DIR);

    // At this size the scale is 1, so design coordinates are pixel coordinates, which the crops
    // and the checks at the end rely on. Frame 64 is the half-open mouth, and an alpha of 0 leaves
    // the LEDs dark.
    const auto full = renderWindow (cache, host, 1920, 1080, 64, 0.0f);
    writePng (full, outFolder.getChildFile ("faceplate_preview.png"));
    const auto lit = renderWindow (cache, host, 1920, 1080, 127, 1.0f);
    writePng (lit, outFolder.getChildFile ("faceplate_preview_lit.png"));
    // A clipped image still refers to the larger image's pixels; createCopy turns it into a
    // separate image of the crop's size.
    writePng (lit.getClippedImage ({ 160, 770, 800, 240 }).createCopy(), outFolder.getChildFile ("faceplate_detail_effects.png"));
    writePng (lit.getClippedImage ({ 240, 140, 800, 400 }).createCopy(), outFolder.getChildFile ("faceplate_detail_synth.png"));
    writePng (full.getClippedImage ({ 600, 160, 720, 520 }).createCopy(), outFolder.getChildFile ("faceplate_detail_centre.png"));
    // The same window at 0.6 of the design size with half-lit LEDs, to show scaling and blending.
    writePng (renderWindow (cache, host, 1152, 648, 64, 0.5f), outFolder.getChildFile ("faceplate_preview_1152.png"));

    // A sheet of mouth frames over the display, from closed to wide.
    {
        const auto m = FaceplateLayout::mouthSrc.toNearestInt();
        juce::Image sheet (juce::Image::ARGB, m.getWidth() * 4, m.getHeight() * 2, true);
        juce::Graphics g (sheet);
        // Steps of 18 through the range, with 127 in place of 126 so that the sheet ends on the
        // last frame.
        const int frames[] = { 0, 18, 36, 54, 72, 90, 108, 127 };

        for (int i = 0; i < 8; ++i)
        {
            // Four cells to a row: i = 5 goes to column 1 of row 1.
            const juce::Rectangle<int> cell ((i % 4) * m.getWidth(), (i / 4) * m.getHeight(), m.getWidth(), m.getHeight());
            // Takes the background from the composite at the mouth's design coordinates, so it
            // needs a composite of the full design size.
            g.drawImage (cache.compositeImage, cell.getX(), cell.getY(), cell.getWidth(), cell.getHeight(),
                         m.getX(), m.getY(), m.getWidth(), m.getHeight());
            FaceplateRenderer::drawQ (g, cache.mouthStrips, frames[i], cell.toFloat());
        }

        writePng (sheet, outFolder.getChildFile ("faceplate_mouth_frames.png"));
    }

    // The half-open mouth and the knobs drew over the faceplate.
    const auto mouthCentre = FaceplateLayout::mouthSrc.getCentre().toInt();
    // Both images are read at the same coordinates, so a difference means that something was drawn
    // over the faceplate there; it does not tell which frame it was.
    EXPECT_NE (full.getPixelAt (mouthCentre.x, mouthCentre.y + 40), cache.compositeImage.getPixelAt (mouthCentre.x, mouthCentre.y + 40));
    const auto knob = FaceplateLayout::knobSrc[3].getCentre().toInt();
    EXPECT_NE (full.getPixelAt (knob.x, knob.y), cache.compositeImage.getPixelAt (knob.x, knob.y));
}
