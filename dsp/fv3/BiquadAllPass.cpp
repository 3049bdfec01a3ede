#include "BiquadAllPass.h"

#include <cmath>

namespace fv3
{

void BiquadAllPass::setFrequency (float hz, float octaves, float fs) noexcept
{
    const double pi = 3.141592653589793;
    const double w0 = 2.0 * pi * (double) hz / (double) fs;
    const double sinW = std::sin (w0), cosW = std::cos (w0);
    // Bandwidth in octaves to Q, then alpha = sin (w0) / (2 Q).
    const double alpha = sinW * std::sinh (std::log (2.0) / 2.0 * (double) octaves * w0 / sinW);
    const double a0 = 1.0 + alpha;
    b0 = (float) ((1.0 - alpha) / a0);
    b1 = (float) (-2.0 * cosW / a0);
    b2 = 1.0f;
    a1 = b1;
    a2 = b0;
}

} // namespace fv3
