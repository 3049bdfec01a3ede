#pragma once

/** Highest corner given to a filter designer, as a fraction of the design rate: just below Nyquist,
    where the bilinear-transform designs lose their poles to the unit circle. */
constexpr double maximumCornerFraction = 0.49;

/** Limits a filter corner [Hz] to 1 Hz .. 0.49 x designRate; NaN becomes the upper limit. */
inline float limitCornerBelowNyquist (float frequencyHz, double designRate) noexcept
{
    const auto upper = static_cast<float> (maximumCornerFraction * designRate);

    if (! (frequencyHz < upper))
        return upper;

    return frequencyHz > 1.0f ? frequencyHz : 1.0f;
}
