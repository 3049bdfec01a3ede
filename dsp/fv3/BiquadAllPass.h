#pragma once

namespace fv3
{

/** Second-order all-pass (unit magnitude, phase turning by 360 degrees around the centre
    frequency), from the bilinear-transform biquad recipes; spreads a band in time without
    colouring it. Transposed direct form II. */
class BiquadAllPass
{
public:
    /** Centre frequency in Hz and bandwidth in octaves at sample rate fs; the state is kept. */
    void setFrequency (float hz, float octaves, float fs) noexcept;
    /** Clears the state. */
    void clear() noexcept { s1 = s2 = 0.0f; }

    /** One sample through the all-pass. */
    float process (float x) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

private:
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
};

} // namespace fv3
