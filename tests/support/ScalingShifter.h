#pragma once

#include <array>
#include <cstddef>
#include <vector>

/** A stand-in for the live shifter that only scales and delays: what a real
    shifter's formant processing leaves of a note's level (`gain`, which a test
    changes as a knob move changes the real shifter's loss), and how late its
    smearing puts an onset's energy (`lag` samples more than the start delay it
    reports). With the defaults it passes its input through unchanged, so the stage
    around it shows what the stage itself does to a signal. */
struct ScalingShifter
{
    enum Option
    {
        OptionFormantShifted = 0x00000000
    };
    typedef int Options;

    ScalingShifter (size_t, size_t, Options) {}
    size_t getBlockSize() const { return 512; }
    size_t getStartDelay() const { return 0; }
    void setPitchScale (double) {}
    void setFormantOption (Options) {}
    void setFormantScale (double) {}
    void reset() {}

    void shift (const float* const* in, float* const* out)
    {
        const auto length = history[0].size();
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < 512; ++i)
            {
                history[c][(written + i) % length] = in[c][i];
                out[c][i] = gain * history[c][(written + i + length - (size_t) lag) % length];
            }
        written += 512;
    }

    float gain = 1.0f;
    int lag = 0; ///< [samples], 0..8191
    std::array<std::vector<float>, 2> history { std::vector<float> (8192, 0.0f), std::vector<float> (8192, 0.0f) };
    size_t written = 0;
};
