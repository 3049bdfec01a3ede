/*
 * Answers yes without looking at the note or channel number.
 */
#include "SynthSound.h"

bool SynthSound::appliesToNote (int)
{
    return true;
}

bool SynthSound::appliesToChannel (int)
{
    return true;
}
