#pragma once

#include <cmath>

/** Decibels to a linear gain, 10^(0.05 * dB) in single precision; exactly 0 at or below -100 dB (and for NaN). */
inline float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}
