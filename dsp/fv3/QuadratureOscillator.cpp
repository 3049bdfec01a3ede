/*
 * Sets the oscillator's per-step rotation from a frequency, and its current sine and cosine from a
 * phase.
 */
#include "QuadratureOscillator.h"

#include <cmath>

namespace fv3
{

void QuadratureOscillator::setFrequency (float hz, float fs) noexcept
{
    const double w = 6.283185307179586 * (double) hz / (double) fs;
    rc = (float) std::cos (w);
    rs = (float) std::sin (w);
}

void QuadratureOscillator::setPhase (float radians) noexcept
{
    c = std::cos (radians);
    s = std::sin (radians);
}

} // namespace fv3
