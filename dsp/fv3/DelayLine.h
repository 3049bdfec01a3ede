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
    /** Allocates room for delays up to maxDelay samples (plus one for interpolation) and clears. */
    void allocate (int maxDelay);
    /** Sets every stored sample to zero without allocating. */
    void clear() noexcept;
    /** Longest delay in samples that read() and readFractional() accept. */
    int getMaxDelay() const noexcept { return maxDelay; }

    /** Stores the next sample. */
    void write (float x) noexcept
    {
        buffer[(std::size_t) pos] = x;
        pos = (pos + 1) & mask;
    }

    /** The sample written d writes ago, d in 1..getMaxDelay(). */
    float read (int d) const noexcept { return buffer[(std::size_t) ((pos - d) & mask)]; }

    /** Linearly interpolated read at a fractional delay, clamped to 1..getMaxDelay(). */
    float readFractional (float d) const noexcept
    {
        if (d < 1.0f)
            d = 1.0f;
        else if (d > (float) maxDelay)
            d = (float) maxDelay;
        const int i = (int) d;
        const float frac = d - (float) i;
        const float a = read (i);
        const float b = read (i + 1);
        return a + frac * (b - a);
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
