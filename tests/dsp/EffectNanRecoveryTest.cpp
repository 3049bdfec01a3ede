/*
 * Puts a NaN or an infinity into one block of a signal and checks that three insert effects are
 * back to normal from the next block on. Each effect sits behind a small common interface, so one
 * routine can run them all. That routine compares the disturbed unit with a new one started right
 * after the bad block and expects equal output, sample for sample.
 */
#include "dsp/ColorSaturation.h"
#include "dsp/VocalCompressor.h"
#include "dsp/VocalEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 12;
// Index 3 of 12 leaves blocks 4 to 11, eight in all, for the comparison.
constexpr int badBlock = 3;

/** One insert effect, prepared and set to settings that make it change the signal. */
struct Effect
{
    virtual ~Effect() = default;
    virtual void process (juce::AudioBuffer<float>& buffer, int numSamples) = 0;
};

// Wraps a unit type that has params, prepare() and process(). The parameters go in before
// prepare(), so the settings are in place from the first block on.
template <typename Unit>
struct Prepared : Effect
{
    template <typename Write>
    explicit Prepared (Write&& write)
    {
        write (unit.params);
        unit.prepare (rate, blockSize);
    }

    void process (juce::AudioBuffer<float>& buffer, int numSamples) override { unit.process (buffer, numSamples); }

    Unit unit;
};

struct UnitCase
{
    const char* name;
    // Each call builds a new unit with the same settings, which gives the comparison a partner
    // with clear states.
    std::function<std::unique_ptr<Effect>()> make;
};

const UnitCase units[] = {
    { "VocalEQ", [] { return std::make_unique<Prepared<VocalEQ>> ([] (auto& p) { p.write (0.7f, 9.0f, 800.0f, 1200.0f, 2500.0f); }); } },
    { "ColorSaturation", [] { return std::make_unique<Prepared<ColorSaturation>> ([] (auto& p) { p.write (0.7f, -3.0f, ColorSaturation::tube, 0.8f, 0.4f); }); } },
    { "VocalCompressor", [] { return std::make_unique<Prepared<VocalCompressor>> ([] (auto& p) { p.write (0.7f, 0.0f, -30.0f, 5.0f, 50.0f); }); } },
};

/** Blocks of a 220 Hz tone with noise, different per channel. */
std::vector<juce::AudioBuffer<float>> signalBlocks (int channels)
{
    std::vector<juce::AudioBuffer<float>> blocks;
    // The seed is fixed so that two calls return the same blocks; runWithBadSample() relies on
    // this for its reference.
    juce::Random random (21);

    for (int b = 0; b < numBlocks; ++b)
    {
        juce::AudioBuffer<float> block (channels, blockSize);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto t = (double) (b * blockSize + i) / rate;
                block.setSample (c, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t + c))
                                           + 0.2f * (random.nextFloat() - 0.5f));
            }

        blocks.push_back (std::move (block));
    }

    return blocks;
}

/** Runs a unit over the blocks with one non-finite value in every channel of one block; counts the
    samples after that block that are not finite, and those that differ from a unit freshly
    prepared at that point (whose states are clear, settings the same). */
struct Recovery
{
    int nonFinite = 0, different = 0;
    bool badReachedOutput = false;
};

Recovery runWithBadSample (const UnitCase& unitCase, float bad, int position, int channels)
{
    auto blocks = signalBlocks (channels);
    auto reference = signalBlocks (channels);
    for (int c = 0; c < channels; ++c)
        blocks[badBlock].setSample (c, position, bad);

    Recovery result;
    auto unit = unitCase.make();
    for (int b = 0; b <= badBlock; ++b)
        unit->process (blocks[(size_t) b], blockSize);

    // With the bad value at sample 100, a non-finite last sample shows that it lives on in the
    // unit's state, so there is something to recover from.
    result.badReachedOutput = ! std::isfinite (blocks[badBlock].getSample (0, blockSize - 1));

    auto fresh = unitCase.make();
    for (int b = badBlock + 1; b < numBlocks; ++b)
    {
        unit->process (blocks[(size_t) b], blockSize);
        fresh->process (reference[(size_t) b], blockSize);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = blocks[(size_t) b].getSample (c, i);
                result.nonFinite += std::isfinite (x) ? 0 : 1;
                // The comparison is exact, and a NaN equals nothing, so it is counted here too.
                result.different += x == reference[(size_t) b].getSample (c, i) ? 0 : 1;
            }
    }

    return result;
}
} // namespace

TEST (EffectNanRecovery, NonFiniteSampleSpoilsOnlyItsOwnBlock)
{
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };
    const int badPositions[] = { 100, blockSize - 1 }; // mid-block, and the block's last sample

    // Three units, three values, two positions and two channel counts make 36 runs.
    for (const auto& unitCase : units)
        for (const auto bad : badValues)
            for (const auto position : badPositions)
                for (const auto channels : { 1, 2 })
                {
                    SCOPED_TRACE (std::string (unitCase.name) + ", " + std::to_string (bad) + " at sample "
                                  + std::to_string (position) + ", " + std::to_string (channels) + " channel(s)");

                    const auto r = runWithBadSample (unitCase, bad, position, channels);
                    // Without this, a value that never took hold would let the two checks below
                    // pass and prove little.
                    EXPECT_TRUE (r.badReachedOutput);
                    EXPECT_EQ (r.nonFinite, 0);
                    EXPECT_EQ (r.different, 0);
                }
}
