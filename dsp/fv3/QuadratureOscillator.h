#pragma once

namespace fv3
{

/** Sine and cosine oscillator by complex rotation, renormalised every sample so the amplitude
    stays at 1. Changing the frequency keeps the phase (cheap and allocation-free). */
class QuadratureOscillator
{
public:
    /** Sets the frequency in Hz at sample rate fs; the phase is kept. */
    void setFrequency (float hz, float fs) noexcept;
    /** Sets the phase in radians (the oscillator restarts there). */
    void setPhase (float radians) noexcept;
    /** Current sine output. */
    float getSin() const noexcept { return s; }
    /** Current cosine output. */
    float getCos() const noexcept { return c; }

    /** Advances by one sample. */
    void step() noexcept
    {
        const float nc = c * rc - s * rs;
        const float ns = s * rc + c * rs;
        const float g = 1.5f - 0.5f * (nc * nc + ns * ns);
        c = nc * g;
        s = ns * g;
    }

private:
    float c = 1.0f, s = 0.0f;
    float rc = 1.0f, rs = 0.0f;
};

} // namespace fv3
