#pragma once

namespace fv3
{

/** One-pole low-pass y = (1 - a) x + a y[-1] with a = exp(-2 pi fc / fs), unity gain at DC;
    its complement x - lowpass (x) serves as a DC cut. */
class OnePole
{
public:
    /** Sets the corner frequency in Hz for sample rate fs; the state is kept. */
    void setCutoff (float hz, float fs) noexcept;
    /** Sets the feedback coefficient a directly (0..1); the state is kept. */
    void setFeedback (float a) noexcept { feedback = a; }
    /** Feedback coefficient a. */
    float getFeedback() const noexcept { return feedback; }
    /** Clears the state. */
    void clear() noexcept { state = 0.0f; }

    /** One sample through the low-pass. */
    float processLowpass (float x) noexcept
    {
        state = x + feedback * (state - x);
        return state;
    }

    /** One sample through the complementary high-pass (x minus its low-pass). */
    float processHighpass (float x) noexcept { return x - processLowpass (x); }

private:
    float feedback = 0.0f;
    float state = 0.0f;
};

} // namespace fv3
