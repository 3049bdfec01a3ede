#pragma once

#include "DelayLine.h"

namespace fv3
{

/** Schroeder all-pass section H(z) = (a z^-D - g) / (1 - g a z^-D), with an integer delay for
    fixed diffusers and a fractional (interpolated) delay for modulated ones. The loss a (1 by
    default: a true all-pass) lets a section inside a reverb loop decay with the loop, so its
    own ringing never outlasts the asked decay time. */
class AllPass
{
public:
    /** Allocates room for delays up to maxDelay samples (and extraHistory more for output taps) and clears. */
    void allocate (int maxDelay, int extraHistory = 0) { line.allocate (maxDelay, extraHistory); }
    /** Clears the stored samples without allocating. */
    void clear() noexcept { line.clear(); }
    /** Longest accepted delay in samples. */
    int getMaxDelay() const noexcept { return line.getMaxDelay(); }

    /** Sets the integer delay D in samples, clamped to 1..getMaxDelay(). */
    void setDelay (int d) noexcept { delay = d < 1 ? 1 : (d > line.getMaxDelay() ? line.getMaxDelay() : d); }
    /** Current integer delay in samples. */
    int getDelay() const noexcept { return delay; }
    /** Sets the coefficient g (|g| < 1 for stability). */
    void setCoefficient (float g) noexcept { coefficient = g; }
    /** Current coefficient. */
    float getCoefficient() const noexcept { return coefficient; }

    /** Sets the loss a applied to the delayed signal (0..1). */
    void setLoss (float a) noexcept { loss = a; }
    /** Current loss. */
    float getLoss() const noexcept { return loss; }

    /** One sample through the section at the integer delay. */
    float process (float x) noexcept
    {
        const float delayed = loss * line.read (delay);
        const float v = x + coefficient * delayed;
        line.write (v);
        return delayed - coefficient * v;
    }

    /** n samples through the section at the integer delay, in place; the same as n calls of process(). */
    void processBlock (float* x, int n) noexcept { line.allPassBlock (x, n, delay, coefficient, loss); }

    /** One sample through the section at a fractional delay d (samples). */
    float processModulated (float x, float d) noexcept
    {
        const float delayed = loss * line.readFractional (d);
        const float v = x + coefficient * delayed;
        line.write (v);
        return delayed - coefficient * v;
    }

    /** Internal state written d samples ago, for output taps (d >= 1). */
    float tap (int d) const noexcept { return line.read (d); }
    /** The section's internal delay line, for output taps. */
    const DelayLine& getLine() const noexcept { return line; }

private:
    DelayLine line;
    int delay = 1;
    float coefficient = 0.5f;
    float loss = 1.0f;
};

} // namespace fv3
