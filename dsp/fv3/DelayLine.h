#pragma once

#include <cstddef>
#include <vector>

namespace fv3
{

/** Circular delay line with a power-of-two buffer. read (d) returns the sample written d writes
    ago (d >= 1), so a delay of D samples is `y = read (D); write (x);`. Only allocate() allocates. */
class DelayLine
{
public:
    /** Allocates room for delays up to maxDelay samples (plus two for interpolation) and clears. */
    void allocate (int maxDelay);
    /** Sets every stored sample to zero without allocating. */
    void clear() noexcept;
    /** Longest delay in samples that read() and readFractional() accept (read() takes two more). */
    int getMaxDelay() const noexcept { return maxDelay; }

    /** Stores the next sample. */
    void write (float x) noexcept
    {
        buffer[(std::size_t) pos] = x;
        pos = (pos + 1) & mask;
    }

    /** The sample written d writes ago, d in 1..getMaxDelay(). */
    float read (int d) const noexcept { return buffer[(std::size_t) ((pos - d) & mask)]; }

    /** Read at a fractional delay by third-order Lagrange interpolation (flat to well above
        the audible modulation sidebands, unlike linear interpolation), d clamped to
        2..getMaxDelay(). */
    float readFractional (float d) const noexcept
    {
        if (d < 2.0f)
            d = 2.0f;
        else if (d > (float) maxDelay)
            d = (float) maxDelay;
        const int i = (int) d;
        const float f = d - (float) i;
        const float p0 = read (i - 1), p1 = read (i), p2 = read (i + 1), p3 = read (i + 2);
        const float fm1 = f - 1.0f, fm2 = f - 2.0f, fp1 = f + 1.0f;
        const float c0 = -f * fm1 * fm2 * (1.0f / 6.0f);
        const float c1 = fp1 * fm1 * fm2 * 0.5f;
        const float c2 = -fp1 * f * fm2 * 0.5f;
        const float c3 = fp1 * f * fm1 * (1.0f / 6.0f);
        return c0 * p0 + c1 * p1 + c2 * p2 + c3 * p3;
    }

    /** Delays x by d samples (0 passes x straight through). */
    float process (float x, int d) noexcept
    {
        if (d <= 0)
        {
            write (x);
            return x;
        }
        const float y = read (d);
        write (x);
        return y;
    }

private:
    std::vector<float> buffer = std::vector<float> (2, 0.0f);
    int mask = 1;
    int pos = 0;
    int maxDelay = 1;
};

} // namespace fv3
