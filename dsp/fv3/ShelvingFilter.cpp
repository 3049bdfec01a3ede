/*
 * Computes first-order shelf coefficients: prewarp() maps the corner to k, the bilinear transform
 * gives numerator and denominator, and dividing by d0 scales them for process().
 */
#include "ShelvingFilter.h"

#include <cmath>

namespace fv3
{

namespace
{
double prewarp (float hz, float fs)
{
    const double pi = 3.141592653589793;
    double ratio = (double) hz / (double) fs;
    // Keeps the tangent finite, since it grows without bound as the ratio nears 0.5, the Nyquist
    // frequency.
    if (ratio > 0.49)
        ratio = 0.49;
    if (ratio < 1.0e-6)
        ratio = 1.0e-6;
    return std::tan (pi * ratio);
}
} // namespace

void ShelvingFilter::setLowShelf (float hz, float g, float fs) noexcept
{
    // H(s) = (s + k sqrt(G)) / (s + k / sqrt(G)), s = (1 - z^-1) / (1 + z^-1)
    const double k = prewarp (hz, fs);
    // The floor keeps k / r finite for a zero or negative gain.
    const double r = std::sqrt ((double) (g > 1.0e-6f ? g : 1.0e-6f));
    const double n0 = 1.0 + k * r, n1 = k * r - 1.0;
    const double d0 = 1.0 + k / r, d1 = k / r - 1.0;
    b0 = (float) (n0 / d0);
    b1 = (float) (n1 / d0);
    a1 = (float) (d1 / d0);
}

void ShelvingFilter::setHighShelf (float hz, float g, float fs) noexcept
{
    // H(s) = (sqrt(G) s + k) / (s / sqrt(G) + k)
    const double k = prewarp (hz, fs);
    const double r = std::sqrt ((double) (g > 1.0e-6f ? g : 1.0e-6f));
    const double n0 = r + k, n1 = k - r;
    const double d0 = 1.0 / r + k, d1 = k - 1.0 / r;
    b0 = (float) (n0 / d0);
    b1 = (float) (n1 / d0);
    a1 = (float) (d1 / d0);
}

} // namespace fv3
