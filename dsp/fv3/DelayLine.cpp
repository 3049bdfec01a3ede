#include "DelayLine.h"

#include <algorithm>

namespace fv3
{

void DelayLine::allocate (int newMaxDelay)
{
    maxDelay = std::max (1, newMaxDelay);
    int size = 2;
    while (size < maxDelay + 3)
        size <<= 1;
    buffer.assign ((std::size_t) size, 0.0f);
    mask = size - 1;
    pos = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    pos = 0;
}

} // namespace fv3
