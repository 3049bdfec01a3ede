/*
 * Turns a corner frequency into the smoother's feedback coefficient; higher corners give smaller
 * values.
 */
#include "OnePole.h"

#include <cmath>

namespace fv3
{

void OnePole::setCutoff (float hz, float fs) noexcept
{
    const double twoPi = 6.283185307179586;
    feedback = (float) std::exp (-twoPi * (double) hz / (double) fs);
}

} // namespace fv3
