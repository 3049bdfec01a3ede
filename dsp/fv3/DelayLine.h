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
    /** Allocates room for delays up to maxDelay samples (plus two for interpolation) and clears.
        extraHistory more samples are kept for accumulateHistory(). */
    void allocate (int maxDelay, int extraHistory = 0);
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

    /** c0 read (k - 1) + c1 read (k) + c2 read (k + 1) + c3 read (k + 2), summed in that order;
        one index computation where the four samples do not wrap around the buffer's end. */
    float weightedRead (int k, float c0, float c1, float c2, float c3) const noexcept
    {
        const int newest = (pos - k + 1) & mask;
        if (newest >= 3)
        {
            const float* p = buffer.data() + newest;
            return c0 * p[0] + c1 * p[-1] + c2 * p[-2] + c3 * p[-3];
        }
        return c0 * read (k - 1) + c1 * read (k) + c2 * read (k + 1) + c3 * read (k + 2);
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

    /** Adds gain x read (d), as it stood just after each of the last n writes (oldest first), to
        acc[0..n-1]: a tap's output for a piece, read after the piece. d in 1..getMaxDelay() + 2,
        n at most the extraHistory given to allocate(). */
    void accumulateHistory (float* acc, int n, int d, float gain) const noexcept;

    /** The same as n calls of process (x[i], d), in place: x[i] becomes the delayed sample. */
    void processBlock (float* x, int n, int d) noexcept
    {
        if (d <= 0)
        {
            for (int i = 0; i < n; ++i)
                write (x[i]);
            return;
        }

        float* const buf = buffer.data();
        const int m = mask;
        int p = pos;

        // Pieces of at most d samples read only what was written before the piece.
        while (n > 0)
        {
            const int k = n < d ? n : d;
            for (int i = 0; i < k; ++i)
            {
                const float y = buf[(std::size_t) ((p - d + i) & m)];
                buf[(std::size_t) ((p + i) & m)] = x[i];
                x[i] = y;
            }
            p = (p + k) & m;
            x += k;
            n -= k;
        }

        pos = p;
    }

    /** The same as n calls of a Schroeder all-pass step on this line at integer delay d
        (delayed = loss * read (d); v = x + g * delayed; write (v); y = delayed - g * v), in place. */
    void allPassBlock (float* x, int n, int d, float g, float loss) noexcept
    {
        float* const buf = buffer.data();
        const int m = mask;
        int p = pos;

        while (n > 0)
        {
            const int k = n < d ? n : d;
            for (int i = 0; i < k; ++i)
            {
                const float delayed = loss * buf[(std::size_t) ((p - d + i) & m)];
                const float v = x[i] + g * delayed;
                buf[(std::size_t) ((p + i) & m)] = v;
                x[i] = delayed - g * v;
            }
            p = (p + k) & m;
            x += k;
            n -= k;
        }

        pos = p;
    }

private:
    std::vector<float> buffer = std::vector<float> (2, 0.0f);
    int mask = 1;
    int pos = 0;
    int maxDelay = 1;
};

} // namespace fv3
