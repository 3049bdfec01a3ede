#pragma once

#include <cstdint>

namespace fv3
{

/** Smooth random modulation in -1..1: a new random target is drawn (32-bit LCG) once per
    period at the set rate and reached along an S-curve, so the signal and its slope are
    continuous. Deterministic for a seed; changing the rate keeps the current position. */
class RandomModulator
{
public:
    /** Sets the seed and restarts from 0. */
    void setSeed (std::uint32_t seed) noexcept;
    /** Restarts from 0 with the stored seed. */
    void reset() noexcept;
    /** Sets the rate in Hz (targets per second) at sample rate fs. */
    void setRate (float hz, float fs) noexcept;

    /** Current value without advancing. */
    float current() const noexcept
    {
        const float p = position;
        return from + (to - from) * (p * p * (3.0f - 2.0f * p));
    }

    /** Advances by one step and returns the new value. */
    float next() noexcept
    {
        position += increment;
        if (position >= 1.0f)
        {
            position -= 1.0f;
            if (position >= 1.0f)
                position = 0.0f;
            from = to;
            to = draw();
        }
        const float p = position;
        return from + (to - from) * (p * p * (3.0f - 2.0f * p));
    }

private:
    float draw() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) (state >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

    std::uint32_t seed = 1u, state = 1u;
    float position = 0.0f, increment = 0.0f;
    float from = 0.0f, to = 0.0f;
};

} // namespace fv3
