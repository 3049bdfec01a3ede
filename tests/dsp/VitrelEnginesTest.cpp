// Room, hall and plate engines on recording fakes of the reverb classes: the change path of each
// preset (calls, order, arguments), chunking, smoother steps, filters and levels.

#include <gtest/gtest.h>

#include "dsp/SpaceReverb.h"
#include "support/RecordingReverbFakes.h"

#include <cmath>
#include <vector>

namespace
{
using FakeRoom = BasicVitrelRoomDSP<RecordingReverb, RecordingReverb>;
using FakeHall = BasicVitrelHallDSP<RecordingReverb, RecordingReverb>;
using FakePlate = BasicVitrelPlateDSP<RecordingReverb, RecordingReverb>;
using FakeSpace = BasicSpaceReverb<FakeRoom, FakeHall, FakePlate>;

constexpr double rate = 48000.0;

/** A space reverb on fakes, prepared at 48 kHz, with a stereo block and a wet buffer large enough
    that blocks are never split. */
struct FakeSpaceFixture : ::testing::Test
{
    FakeSpace space;
    juce::AudioBuffer<float> block { 2, 4096 };
    juce::AudioBuffer<float> wet { 2, 4096 };

    void SetUp() override
    {
        space.prepare (rate, 512);
        reverbCallLog().clear();
    }

    void run (int n)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, 0.25f * std::sin (0.01f * (float) (i + 7 * c)));

        space.process (block, n, 1.0f, 0.0f, wet);
    }

    std::vector<ExpectedCall> calls (const char* engine) const
    {
        const std::string e (engine);
        if (e == "room")
            return labelledCalls ({ { &space.room.early, "early" }, { &space.room.late, "late" } });
        if (e == "hall")
            return labelledCalls ({ { &space.hall.early, "early" }, { &space.hall.late, "late" } });
        return labelledCalls ({ { &space.plate.early, "early" }, { &space.plate.late, "late" } });
    }

    std::vector<ExpectedCall> allCalls() const
    {
        return labelledCalls ({ { &space.room.early, "room.early" }, { &space.room.late, "room.late" },
                                { &space.hall.early, "hall.early" }, { &space.hall.late, "hall.late" },
                                { &space.plate.early, "plate.early" }, { &space.plate.late, "plate.late" } });
    }
};

const std::vector<ExpectedCall> muteAll {
    { "room.early", "mute", {} },  { "room.late", "mute", {} },  { "hall.early", "mute", {} },
    { "hall.late", "mute", {} },   { "plate.early", "mute", {} }, { "plate.late", "mute", {} },
};

std::vector<ExpectedCall> concat (std::vector<ExpectedCall> a, const std::vector<ExpectedCall>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Linear ramp of the given number of steps from 0: the value after k steps.
double ramp (double target, int steps, int k) { return target * k / steps; }

//==============================================================================
TEST_F (FakeSpaceFixture, RoomChangePathChunksAndSmootherSteps)
{
    space.setParameters (0, 1.0f, 0.5f);
    run (100);

    const std::vector<ExpectedCall> changePath {
        { "early", "setRSFactor", { 0.56 } },
        { "late", "setRSFactor", { 0.6 } },
        { "early", "setPreDelay", { 10.0 } },
        { "late", "setidiffusion1", { 0.57 } },
        { "late", "setodiffusion1", { 0.57 } },
        { "late", "setrt60", { 1.0 } },
        { "late", "setmodulationnoise1", { 0.02430303 } },
        { "late", "setmodulationnoise2", { 0.03932230 } },
        { "late", "setbassap", { 200.0, 0.7 } },
    };
    // After the first preparation every smoother starts at 0: spin ramps over 960 chunks,
    // crossfeed and send over 480 chunks, the levels over 480 samples.
    const auto chunk = [] (int k, int n) {
        return std::vector<ExpectedCall> { { "early", "processreplace", { (double) n } },
                                           { "late", "setspin", { ramp (0.2, 960, k) } },
                                           { "late", "setcrossfeed", { ramp (0.5, 480, k) } },
                                           { "late", "processreplace", { (double) n } } };
    };

    EXPECT_TRUE (callsMatch (calls ("room"), concat (changePath, chunk (1, 100))));
    EXPECT_NEAR (space.room.highpassGain, 0.316228, 1e-6);
    EXPECT_NEAR (space.room.lowpassGain, 0.749894, 1e-6);
    EXPECT_NEAR (space.room.erSendSmoother.getCurrentValue(), ramp (0.7, 480, 1), 1e-7);
    EXPECT_NEAR (space.room.erLevelSmoother.getCurrentValue(), ramp (0.6, 480, 100), 1e-5);
    EXPECT_NEAR (space.room.lateLevelSmoother.getCurrentValue(), ramp (0.8, 480, 100), 1e-5);

    // 2500 samples: chunks of 1024, 1024 and 452; the per-chunk smoothers take three more steps.
    reverbCallLog().clear();
    run (2500);
    EXPECT_TRUE (callsMatch (calls ("room"), concat (concat (chunk (2, 1024), chunk (3, 1024)), chunk (4, 452))));
    EXPECT_NEAR (space.room.erSendSmoother.getCurrentValue(), ramp (0.7, 480, 4), 1e-7);
    EXPECT_NEAR (space.room.crossfeedSmoother.getCurrentValue(), ramp (0.5, 480, 4), 1e-7);
    EXPECT_NEAR (space.room.spinSmoother.getCurrentValue(), ramp (0.2, 960, 4), 1e-7);
    EXPECT_FLOAT_EQ (space.room.erLevelSmoother.getCurrentValue(), 0.6f);
    EXPECT_FLOAT_EQ (space.room.lateLevelSmoother.getCurrentValue(), 0.8f);
}

TEST_F (FakeSpaceFixture, HallChangePathAndChunks)
{
    space.setParameters (1, 1.0f, 0.5f);
    run (1500);

    const std::vector<ExpectedCall> changePath {
        { "early", "setRSFactor", { 0.73 } },
        { "late", "setRSFactor", { 0.563 } },
        { "early", "setwidth", { 0.5 } },
        { "late", "setwidth", { 0.5 } },
        { "late", "setPreDelay", { 20.0 } },
        { "late", "setrt60", { 1.0 } },
        { "late", "setidiffusion1", { 0.75 } },
        { "late", "setapfeedback", { 0.75 } },
        { "late", "setxover_low", { 200.0 } },
        { "late", "setrt60_factor_low", { 1.0 } },
        { "late", "setloopdamp", { 6000.0 } },
        { "late", "setrt60_factor_high", { 0.6 } },
        { "late", "setspin", { 0.3 } },
        { "late", "setwander", { 0.15 } },
        { "late", "setspinfactor", { 0.05 } },
        { "late", "setlfofactor", { 0.05 } },
    };
    const std::vector<ExpectedCall> chunks {
        { "early", "processreplace", { 1024.0 } }, { "late", "processreplace", { 1024.0 } },
        { "early", "processreplace", { 476.0 } },  { "late", "processreplace", { 476.0 } },
    };

    // The type differs from the one last applied (Room after preparation), so every engine is muted first.
    const auto all = allCalls();
    ASSERT_GE (all.size(), 6u);
    const auto muted = std::vector<ExpectedCall> (all.begin(), all.begin() + 6);
    EXPECT_TRUE (callsMatch (muted, muteAll));
    EXPECT_TRUE (callsMatch (calls ("hall"), concat ({ { "early", "mute", {} }, { "late", "mute", {} } }, concat (changePath, chunks))));
    EXPECT_FLOAT_EQ (space.hall.erSend, 0.8f);
    EXPECT_FLOAT_EQ (space.hall.dryLevel, 0.0f);
    EXPECT_FLOAT_EQ (space.hall.erLevel, 0.7f);
    EXPECT_FLOAT_EQ (space.hall.lateLevel, 0.9f);
}

TEST_F (FakeSpaceFixture, PlateChangePathChunksAndModulation)
{
    space.setParameters (2, 1.0f, 0.5f);
    run (600);

    const std::vector<ExpectedCall> changePath {
        { "late", "setdccutfreq", { 5.0 } },
        { "late", "setspindiff", { 0.1 } },
        { "late", "setspinlimit", { 2.5 } },
        { "late", "setwander", { 0.0 } },
        { "early", "setRSFactor", { 0.56 } },
        { "late", "setRSFactor", { 0.52 } },
        { "early", "setPreDelay", { 15.0 } },
        { "late", "setidiffusion1", { 0.085 } },
        { "late", "setidiffusion2", { 0.085 } },
        { "late", "setdiffusion1", { 0.085 } },
        { "late", "setdiffusion2", { 0.085 } },
        { "late", "setrt60", { 1.0 } },
    };
    // From 0 after the first preparation: spin and noise scale ramp over 960 chunks at 48 kHz;
    // while the spin is below 0.05 Hz the noise depth is 25/1000 times the scale.
    const auto chunk = [] (int n, double spin, double noise) {
        return std::vector<ExpectedCall> { { "early", "processreplace", { (double) n } },
                                           { "late", "setspin", { spin } },
                                           { "late", "setmodulationnoise1", { noise } },
                                           { "late", "setmodulationnoise2", { 1.618 * noise } },
                                           { "late", "processreplace", { (double) n } } };
    };
    auto expected = concat ({ { "early", "mute", {} }, { "late", "mute", {} } }, changePath);
    for (auto [k, n] : { std::pair { 1, 256 }, { 2, 256 }, { 3, 88 } })
        expected = concat (expected, chunk (n, ramp (0.5, 960, k), 0.025 * ramp (1.0, 960, k)));

    EXPECT_TRUE (callsMatch (calls ("plate"), expected));
    EXPECT_NEAR (space.plate.highpassGain, 0.841395, 1e-6);
    EXPECT_NEAR (space.plate.lowpassGain, 0.917276, 1e-6);
    EXPECT_NEAR (space.plate.erSendSmoother.getCurrentValue(), ramp (0.3, 480, 3), 1e-7);
    EXPECT_NEAR (space.plate.noiseSmoother.getCurrentValue(), ramp (1.0, 960, 3), 1e-7);
    EXPECT_FLOAT_EQ (space.plate.erLevelSmoother.getCurrentValue(), 1.0f);
    EXPECT_FLOAT_EQ (space.plate.widthSmoother.getCurrentValue(), 0.5f);

    // A later preparation starts the smoothers at their targets: spin 0.5 Hz and noise scale 1.
    space.prepare (rate, 512);
    run (256);
    const auto plate = calls ("plate");
    ASSERT_GE (plate.size(), 4u);
    EXPECT_TRUE (callsMatch ({ plate.end() - 4, plate.end() - 1 },
                             { { "late", "setspin", { 0.5 } },
                               { "late", "setmodulationnoise1", { 0.022909 } },
                               { "late", "setmodulationnoise2", { 0.037067 } } }));
}

TEST_F (FakeSpaceFixture, ReapplyingUnchangedSettingsKeepsSizeAndSmoothers)
{
    // An unrelated knob re-writes the same preset: the change path runs again, but the size factors
    // (and the hall's wander), which re-size the delay lines, are not handed over again.
    space.setParameters (0, 1.0f, 0.5f);
    run (512);
    const float sendBefore = space.room.erSendSmoother.getCurrentValue();
    reverbCallLog().clear();
    space.setParameters (0, 1.0f, 0.5f);
    run (512);

    const auto room = calls ("room");
    ASSERT_GE (room.size(), 7u);
    EXPECT_TRUE (callsMatch ({ room.begin(), room.begin() + 7 },
                             { { "early", "setPreDelay", { 10.0 } },
                               { "late", "setidiffusion1", { 0.57 } },
                               { "late", "setodiffusion1", { 0.57 } },
                               { "late", "setrt60", { 1.0 } },
                               { "late", "setmodulationnoise1", { 0.02430303 } },
                               { "late", "setmodulationnoise2", { 0.03932230 } },
                               { "late", "setbassap", { 200.0, 0.7 } } }));
    for (const auto& call : allCalls())
        EXPECT_NE (call.name, "mute");
    // The send's ramp went on instead of restarting.
    EXPECT_NEAR (space.room.erSendSmoother.getCurrentValue(), sendBefore + 0.7f / 480.0f, 1e-6);

    // A new tail reaches the late reverb; the size stays.
    reverbCallLog().clear();
    space.setParameters (0, 3.0f, 0.5f);
    run (16);
    int sizeCalls = 0;
    double rt60 = 0;
    for (const auto& call : calls ("room"))
    {
        sizeCalls += call.name == "setRSFactor";
        if (call.name == "setrt60")
            rt60 = call.args[0];
    }
    EXPECT_EQ (sizeCalls, 0);
    EXPECT_DOUBLE_EQ (rt60, 3.0);

    // The hall skips its size and wander on a repeat as well.
    space.setParameters (1, 1.0f, 0.5f);
    run (16);
    reverbCallLog().clear();
    space.setParameters (1, 1.0f, 0.5f);
    run (16);
    for (const auto& call : calls ("hall"))
        EXPECT_TRUE (call.name != "setRSFactor" && call.name != "setwander" && call.name != "mute") << call.name;
}

//==============================================================================
// How each engine notices a change: room compares the block byte for byte, plate compares the
// numbers, hall looks at the counter only.
TEST (VitrelEngines, ChangeDetection)
{
    float in[2][8] {}, out[2][8] {};
    const float* inputs[2] = { in[0], in[1] };
    float* outputs[2] = { out[0], out[1] };
    const auto changePathCalls = [] {
        int count = 0;
        for (const auto& call : reverbCallLog())
            count += call.name == "setrt60";
        return count;
    };

    FakeRoom room;
    room.prepare (rate);
    reverbCallLog().clear();
    room.processReplacing (inputs, outputs, 8);
    EXPECT_EQ (changePathCalls(), 0);
    room.params.p8 = 0.3f; // a value nothing reads still triggers the change path
    room.processReplacing (inputs, outputs, 8);
    EXPECT_EQ (changePathCalls(), 1);

    FakeHall hall;
    hall.prepare (rate);
    reverbCallLog().clear();
    hall.params.p8 = 3.0f;
    hall.processReplacing (inputs, outputs, 8);
    EXPECT_EQ (changePathCalls(), 0);
    ++hall.params.changeCounter;
    reverbCallLog().clear();
    hall.processReplacing (inputs, outputs, 0); // n = 0 still runs a due change path, and renders nothing
    EXPECT_EQ (changePathCalls(), 1);
    for (const auto& call : reverbCallLog())
        EXPECT_NE (call.name, "processreplace");

    FakePlate plate;
    plate.prepare (rate);
    reverbCallLog().clear();
    plate.params.p16 = 0.0f;
    plate.processReplacing (inputs, outputs, 8);
    EXPECT_EQ (changePathCalls(), 1);
    plate.processReplacing (inputs, outputs, 8);
    EXPECT_EQ (changePathCalls(), 1);
}

// First-order designs stay stable at low rates: corners are kept below 0.45 x rate.
TEST (VitrelEngines, FilterCornersStayBelowNyquist)
{
    const auto expectStable = [] (const juce::dsp::IIR::Filter<float>& filter, double expectedB0)
    {
        const float* c = filter.coefficients->getRawCoefficients(); // b0, b1, a1 (normalised by a0)
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE (std::isfinite (c[i]));
        EXPECT_LT (std::abs (c[2]), 1.0f);
        if (expectedB0 > 0)
        {
            EXPECT_NEAR (c[0], expectedB0, 1e-5);
        }
    };
    const auto lowpassB0 = [] (double corner, double fs) {
        const double k = std::tan (juce::MathConstants<double>::pi * corner / fs);
        return k / (k + 1.0);
    };

    FakeRoom room; // the 6000 Hz low-pass at 8 kHz would put its pole on the unit circle
    room.prepare (8000.0);
    expectStable (room.inputLowpass[0], lowpassB0 (3600.0, 8000.0));
    expectStable (room.lateLowpass[1], lowpassB0 (3600.0, 8000.0));
    expectStable (room.lateHighpass[0], -1);

    FakePlate plate;
    plate.prepare (22050.0); // low-pass corner 0.45 x 22.05 kHz instead of 12 kHz
    expectStable (plate.inputLowpass[0], lowpassB0 (0.45 * 22050.0, 22050.0));
    plate.prepare (4000.0); // the 2000 Hz floor would sit at Nyquist
    expectStable (plate.lateLowpass[0], lowpassB0 (1800.0, 4000.0));
    expectStable (plate.lateHighpass[1], -1);

    // A signal through the room at 8 kHz stays finite and unclipped.
    float in[2][512], out[2][512];
    for (int i = 0; i < 512; ++i)
        in[0][i] = in[1][i] = (i % 2 == 0 ? 0.5f : -0.5f);
    const float* inputs[2] = { in[0], in[1] };
    float* outputs[2] = { out[0], out[1] };
    ++room.params.changeCounter;
    for (int b = 0; b < 4; ++b)
        room.processReplacing (inputs, outputs, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (out[0][i]) && std::abs (out[0][i]) < 1.1f) << i;
}

// Plate width 0 folds the late part to mid exactly; width 1 passes it; early stays stereo.
TEST (VitrelEngines, PlateWidthOnLatePart)
{
    for (float width : { 0.0f, 1.0f })
    {
        FakePlate plate;
        plate.prepare (rate);
        plate.late.rightGain = 0.25f; // make the late outputs differ
        plate.early.leftGain = plate.early.rightGain = 0.0f;
        plate.params.p2 = width;
        ++plate.params.changeCounter;

        std::vector<float> inL (2048), inR (2048), outL (2048), outR (2048);
        for (size_t i = 0; i < inL.size(); ++i)
            inL[i] = inR[i] = 0.5f * std::sin (0.05f * (float) i);
        const float* inputs[2] = { inL.data(), inR.data() };
        float* outputs[2] = { outL.data(), outR.data() };
        plate.processReplacing (inputs, outputs, 2048);

        double difference = 0;
        for (size_t i = 1024; i < inL.size(); ++i)
            difference += std::abs (outL[i] - outR[i]);

        if (width == 0.0f)
        {
            EXPECT_EQ (difference, 0.0);
        }
        else
        {
            EXPECT_GT (difference, 10.0);
        }
    }
}

// With all levels at 1 and a loud engine, the room and plate outputs stay within +-1.1.
TEST (VitrelEngines, RoomAndPlateClampAt1p1)
{
    std::vector<float> in (3000, 1.0f), outL (3000), outR (3000);
    for (size_t i = 0; i < in.size(); i += 2)
        in[i] = -1.0f;
    const float* inputs[2] = { in.data(), in.data() };
    float* outputs[2] = { outL.data(), outR.data() };

    FakeRoom room;
    room.prepare (rate);
    room.late.leftGain = room.late.rightGain = room.early.leftGain = room.early.rightGain = 8.0f;
    ++room.params.changeCounter; // levels 1 from the construction block
    room.processReplacing (inputs, outputs, 3000);
    float peak = 0;
    for (size_t i = 0; i < in.size(); ++i)
        peak = std::max ({ peak, std::abs (outL[i]), std::abs (outR[i]) });
    EXPECT_FLOAT_EQ (peak, 1.1f);

    FakePlate plate;
    plate.prepare (rate);
    plate.late.leftGain = plate.late.rightGain = plate.early.leftGain = plate.early.rightGain = 8.0f;
    ++plate.params.changeCounter;
    plate.processReplacing (inputs, outputs, 3000);
    peak = 0;
    for (size_t i = 0; i < in.size(); ++i)
        peak = std::max ({ peak, std::abs (outL[i]), std::abs (outR[i]) });
    EXPECT_FLOAT_EQ (peak, 1.1f);
}
} // namespace

// The room's late output, traced through fakes that pass their input on (early silent, late x1):
// late level x (high-pass gain x first-order high-pass + low-pass gain x first-order low-pass) of
// the late input, which is the first-order low-pass of the engine's input. Reference in double.
TEST (VitrelEngines, RoomLateOutputIsTheSumOfItsHighPassAndLowPassBranches)
{
    constexpr int n = 3000;
    FakeRoom room;
    room.early.leftGain = room.early.rightGain = 0.0f;
    room.prepare (rate);
    room.params.p3 = 0.8f;
    ++room.params.changeCounter;

    std::vector<float> in[2], out[2];
    juce::Random random (17);
    for (int c = 0; c < 2; ++c)
    {
        in[c].resize (n);
        out[c].resize (n);
        for (auto& s : in[c])
            s = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
    }
    const float* inputs[2] = { in[0].data(), in[1].data() };
    float* outputs[2] = { out[0].data(), out[1].data() };
    room.processReplacing (inputs, outputs, n);

    struct FirstOrder
    {
        double b0, b1, a1, x1 = 0.0, y1 = 0.0;

        static FirstOrder lowPass (double hz)
        {
            const double k = std::tan (juce::MathConstants<double>::pi * hz / rate);
            return { k / (k + 1.0), k / (k + 1.0), (k - 1.0) / (k + 1.0) };
        }

        static FirstOrder highPass (double hz)
        {
            const double k = std::tan (juce::MathConstants<double>::pi * hz / rate);
            return { 1.0 / (k + 1.0), -1.0 / (k + 1.0), (k - 1.0) / (k + 1.0) };
        }

        double run (double x)
        {
            const double y = b0 * x + b1 * x1 - a1 * y1;
            x1 = x;
            y1 = y;
            return y;
        }
    };

    const double highGain = std::pow (10.0, -20.0 * 0.5 / 20.0), lowGain = std::pow (10.0, -10.0 * 0.25 / 20.0);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        auto input = FirstOrder::lowPass (6000.0), high = FirstOrder::highPass (200.0), low = FirstOrder::lowPass (6000.0);
        for (int i = 0; i < n; ++i)
        {
            const double late = input.run (in[c][(size_t) i]);
            const double level = 0.8 * std::min (i + 1, 480) / 480.0; // 10 ms ramp from 0 after the first preparation
            const double expected = level * (highGain * high.run (late) + lowGain * low.run (late));
            ASSERT_NEAR (out[c][(size_t) i], expected, 1.0e-5) << i;
        }
    }
}
