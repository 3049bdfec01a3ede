#pragma once

namespace fv3
{

/** First-order shelving filter by the bilinear transform (prewarped corner): a low shelf has
    gain G at DC and 1 at Nyquist, a high shelf 1 at DC and G at Nyquist, both sqrt (G) at the
    corner, with a monotonic magnitude in between. Transposed direct form II. */
class ShelvingFilter
{
public:
    /** Low shelf: gain g (> 0) below corner hz, 1 above; the state is kept. */
    void setLowShelf (float hz, float g, float fs) noexcept;
    /** High shelf: 1 below corner hz, gain g (> 0) above; the state is kept. */
    void setHighShelf (float hz, float g, float fs) noexcept;
    /** Feed-forward coefficient of x[n] (for callers that run many filters side by side). */
    float getB0() const noexcept { return b0; }
    /** Feed-forward coefficient of x[n-1]. */
    float getB1() const noexcept { return b1; }
    /** Feedback coefficient of y[n-1] (sign as in y = b0 x + b1 x[-1] - a1 y[-1]). */
    float getA1() const noexcept { return a1; }
    /** Clears the state. */
    void clear() noexcept { state = 0.0f; }

    /** One sample through the filter. */
    float process (float x) noexcept
    {
        const float y = b0 * x + state;
        state = b1 * x - a1 * y;
        return y;
    }

private:
    float b0 = 1.0f, b1 = 0.0f, a1 = 0.0f;
    float state = 0.0f;
};

} // namespace fv3
