#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace fv3
{
/** A non-finite setting keeps the value it had. */
inline float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

/** dB to linear gain; -100 dB or below gives 0. */
inline float dBToGain (float dB) noexcept { return dB <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * dB); }

/** Linear gain to dB; gains at or below 1e-5 read -100 dB. */
inline float gainToDB (float g) noexcept { return g <= 1.0e-5f ? -100.0f : 20.0f * std::log10 (g); }

/** The wet and dry output levels every reverb class has, in dB or as linear
    gains (clamped to 0..4). Wet 1, dry 0 by default. */
class OutputLevels
{
public:
    /** Wet level in dB; -100 dB or below gives 0. */
    void setwet (float dB) noexcept { setwetr (dBToGain (finiteOr (dB, gainToDB (wetGain)))); }
    /** Wet level in dB. */
    float getwet() const noexcept { return gainToDB (wetGain); }
    /** Wet level as a linear gain (clamped to 0..4). */
    void setwetr (float gain) noexcept { wetGain = juce::jlimit (0.0f, 4.0f, finiteOr (gain, wetGain)); }
    /** Wet level as a linear gain. */
    float getwetr() const noexcept { return wetGain; }
    /** Dry (input) level in dB mixed into the output; -100 dB or below gives 0 (the default). */
    void setdry (float dB) noexcept { setdryr (dBToGain (finiteOr (dB, gainToDB (dryGain)))); }
    /** Dry level in dB. */
    float getdry() const noexcept { return gainToDB (dryGain); }
    /** Dry level as a linear gain (clamped to 0..4). */
    void setdryr (float gain) noexcept { dryGain = juce::jlimit (0.0f, 4.0f, finiteOr (gain, dryGain)); }
    /** Dry level as a linear gain. */
    float getdryr() const noexcept { return dryGain; }

protected:
    float wetGain = 1.0f;
    float dryGain = 0.0f;
};
} // namespace fv3
