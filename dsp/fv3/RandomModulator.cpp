/*
 * Restarts the modulator from its seed and sets its step; a rate of zero or less holds the value
 * still.
 */
#include "RandomModulator.h"

namespace fv3
{

void RandomModulator::setSeed (std::uint32_t newSeed) noexcept
{
    seed = newSeed;
    reset();
}

void RandomModulator::reset() noexcept
{
    state = seed;
    position = 0.0f;
    from = 0.0f;
    to = draw();
}

void RandomModulator::setRate (float hz, float fs) noexcept
{
    increment = hz > 0.0f ? hz / fs : 0.0f;
    if (increment > 1.0f)
        increment = 1.0f;
}

} // namespace fv3
