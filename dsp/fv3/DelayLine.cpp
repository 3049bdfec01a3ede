#include "DelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace fv3
{

void DelayLine::allocate (int newMaxDelay, int extraHistory)
{
    maxDelay = std::max (1, newMaxDelay);
    int size = 2;
    while (size < maxDelay + 3 + std::max (0, extraHistory))
        size <<= 1;
    buffer.assign ((std::size_t) size, 0.0f);
    mask = size - 1;
    pos = 0;
}

void DelayLine::accumulateHistory (float* acc, int n, int d, float gain) const noexcept
{
    // Just after the write n - 1 - j writes ago, read (d) returned the sample at pos - n + j + 1 - d.
    const int size = mask + 1;
    int start = (pos - n + 1 - d) & mask;

    for (int i = 0; i < n;)
    {
        const int run = std::min (n - i, size - start);
        juce::FloatVectorOperations::addWithMultiply (acc + i, buffer.data() + start, gain, run);
        i += run;
        start = 0;
    }
}

void DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    pos = 0;
}

} // namespace fv3
