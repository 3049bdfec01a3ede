#pragma once

#include <juce_dsp/juce_dsp.h>

// For the reverb engines' per-sample loops, which call the framework's filter and smoother
// members that the compiler otherwise leaves out of line (a call per sample and filter):
// flattening inlines them there.
#ifndef VITREL_FLATTEN
 #if defined (__GNUC__) || defined (__clang__)
  #define VITREL_FLATTEN __attribute__ ((flatten))
 #else
  #define VITREL_FLATTEN
 #endif
#endif

/** A first-order IIR section run with the framework filter's coefficients (b0, b1, a1) and a
    state kept by the caller: the same arithmetic as the filter's processSample, without its
    per-sample order check and out-of-line coefficient lookups. */
struct FirstOrderSection
{
    /** One sample through the section (transposed direct form II). */
    static float process (const float (&c)[3], float& state, float x) noexcept
    {
        const float y = c[0] * x + state;
        state = c[1] * x - c[2] * y;
        return y;
    }

    /** Copies a first-order filter's normalised coefficients b0, b1, a1. */
    static void loadCoefficients (const juce::dsp::IIR::Filter<float>& filter, float (&c)[3]) noexcept
    {
        const float* raw = filter.coefficients->getRawCoefficients();
        c[0] = raw[0];
        c[1] = raw[1];
        c[2] = raw[2];
    }
};
